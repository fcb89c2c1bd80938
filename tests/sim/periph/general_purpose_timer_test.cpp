// TIM2's time base driven through its registers on a bare clock: the counter
// at TIMxCLK / (PSC + 1), the update event at ARR with the prescaler (and a
// preloaded ARR) taken only then, UG with UDIS and URS, and UIF as the
// interrupt level.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/rcc.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using sim::fromMicroseconds;
using sim::fromMilliseconds;
using velquarin_model_test::advanceUntil;

constexpr uint32_t CR1 = 0x00;
constexpr uint32_t DIER = 0x0C;
constexpr uint32_t SR = 0x10;
constexpr uint32_t EGR = 0x14;
constexpr uint32_t CNT = 0x24;
constexpr uint32_t PSC = 0x28;
constexpr uint32_t ARR = 0x2C;

constexpr uint32_t CEN = 1u << 0;
constexpr uint32_t UDIS = 1u << 1;
constexpr uint32_t URS = 1u << 2;
constexpr uint32_t OPM = 1u << 3;
constexpr uint32_t ARPE = 1u << 7;
constexpr uint32_t UIE = 1u << 0;
constexpr uint32_t UIF = 1u << 0;
constexpr uint32_t UG = 1u << 0;

constexpr Time kPeriod8MHz = sim::periodOfHz(8'000'000);  // the timer clock after reset

class TimerRig : public velquarin_model_test::ModelRig {
public:
    TimerRig() { rcc.onClockChange([this] { tim.clockChanged(); }); }

    uint32_t read(uint32_t offset) { return tim.busRead(offset, 2); }
    void write(uint32_t offset, uint32_t value) { tim.busWrite(offset, 2, value); }
    Time now() const { return scheduler.now(); }

    // PSC and ARR loaded by UG, UIF cleared, counter started.
    void startCounting(uint32_t psc, uint32_t arr, uint32_t cr1 = 0)
    {
        write(PSC, psc);
        write(ARR, arr);
        write(CR1, cr1);
        write(EGR, UG);
        write(SR, 0);
        write(CR1, cr1 | CEN);
    }

    std::optional<Time> nextUpdate(Time limit = fromMilliseconds(2000))
    {
        const std::optional<Time> at =
            advanceUntil(scheduler, now() + limit, [&] { return (tim.peek(SR) & UIF) != 0; });
        write(SR, 0);
        return at;
    }

    sim::Rcc rcc{context, sim::stm32f103::block("RCC"), sim::stm32f103::blocks(), {}};
    sim::GeneralPurposeTimer tim{context, sim::stm32f103::block("TIM2"), rcc};
};

struct PeriodCase {
    const char* name;
    bool at72MHz;  // HSE x9 with APB1 /2: TIM2 clocked at 2 x 36 MHz
    uint32_t psc;
    uint32_t arr;
    Time period;
};

void PrintTo(const PeriodCase& c, std::ostream* out) { *out << c.name; }

class TimerPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriodTest, UpdateEventsComeEveryPscPlusOneTimesArrPlusOneTimerClocks)
{
    const PeriodCase& c = GetParam();
    TimerRig t;
    if (c.at72MHz) {
        ASSERT_TRUE(velquarin_model_test::bringUpTo72MHz(t.rcc, t.scheduler));
        ASSERT_EQ(t.rcc.timerHz(sim::Bus::Apb1), 72'000'000u);
    }
    const Time started = t.now();
    t.startCounting(c.psc, c.arr);
    EXPECT_EQ(t.nextUpdate(), started + c.period);
    EXPECT_EQ(t.nextUpdate(), started + 2 * c.period);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TimerPeriodTest,
                         ::testing::Values(PeriodCase{"Psc7Arr999At8MHz", false, 7, 999, fromMilliseconds(1)},
                                           PeriodCase{"Psc0Arr99At8MHz", false, 0, 99, 100 * kPeriod8MHz},
                                           PeriodCase{"Psc71Arr999At72MHz", true, 71, 999, fromMilliseconds(1)},
                                           PeriodCase{"Psc7199Arr9999At72MHz", true, 7199, 9999, sim::fromSeconds(1)}),
                         velquarin_model_test::CaseName());

TEST(TimerCounter, CountsAtTheTimerClockOverPscPlusOneAndWrapsAtArr)
{
    TimerRig t;
    t.startCounting(7, 999);  // 1 MHz at 8 MHz
    t.runFor(fromMicroseconds(10));
    EXPECT_EQ(t.read(CNT), 10u);
    t.runFor(7 * kPeriod8MHz);
    EXPECT_EQ(t.read(CNT), 10u);
    t.runFor(kPeriod8MHz);
    EXPECT_EQ(t.read(CNT), 11u);
    t.runFor(fromMicroseconds(1000));
    EXPECT_EQ(t.read(CNT), 11u);
    t.write(CR1, 0);
    t.runFor(fromMicroseconds(100));
    EXPECT_EQ(t.read(CNT), 11u) << "stopped";
}

TEST(TimerCounter, PscWrittenWhileCountingTakesEffectOnlyAtTheNextUpdate)
{
    TimerRig t;
    const Time started = t.now();
    t.startCounting(0, 99);  // 12.5 us per update at 8 MHz
    t.runFor(fromMicroseconds(5));
    t.write(PSC, 1);
    EXPECT_EQ(t.nextUpdate(), started + 100 * kPeriod8MHz);
    EXPECT_EQ(t.nextUpdate(), started + 100 * kPeriod8MHz + 200 * kPeriod8MHz);
}

// Writing CNT changes the count, not the prescaler counter: the next step
// comes when it would have come anyway.
TEST(TimerCounter, CntWrittenMidTickKeepsThePrescalerPhase)
{
    TimerRig t;
    t.startCounting(7, 999);  // 1 MHz at 8 MHz
    t.runFor(fromMicroseconds(10) + 3 * kPeriod8MHz);
    t.write(CNT, 500);
    EXPECT_EQ(t.read(CNT), 500u);
    t.runFor(5 * kPeriod8MHz);
    EXPECT_EQ(t.read(CNT), 501u);
}

TEST(TimerCounter, ZeroArrKeepsTheCounterStill)
{
    TimerRig t;
    t.startCounting(0, 0);
    EXPECT_FALSE(t.nextUpdate(fromMilliseconds(1)));
    EXPECT_EQ(t.read(CNT), 0u);
}

struct ArrCase {
    const char* name;
    uint32_t cr1;
    Time writtenAt;
    uint32_t arr;
    Time firstUpdate;
    Time secondUpdate;
};

void PrintTo(const ArrCase& c, std::ostream* out) { *out << c.name; }

class TimerReloadTest : public ::testing::TestWithParam<ArrCase> {};

// ARR 999 at 1 MHz, then ARR rewritten while counting.
TEST_P(TimerReloadTest, ArrWriteActsAtOnceOrAtTheUpdateByArpe)
{
    const ArrCase& c = GetParam();
    TimerRig t;
    const Time started = t.now();
    t.startCounting(7, 999, c.cr1);
    t.runFor(c.writtenAt);
    t.write(ARR, c.arr);
    EXPECT_EQ(t.nextUpdate(fromMilliseconds(100)), started + c.firstUpdate);
    EXPECT_EQ(t.nextUpdate(fromMilliseconds(100)), started + c.secondUpdate);
}

INSTANTIATE_TEST_SUITE_P(
    Preload, TimerReloadTest,
    ::testing::Values(ArrCase{"ImmediateAboveTheCount", 0, fromMicroseconds(100), 499, fromMicroseconds(500),
                              fromMicroseconds(1000)},
                      ArrCase{"ImmediateBelowTheCountWrapsAt0xFFFFFirst", 0, fromMicroseconds(600), 499,
                              fromMicroseconds(65536 + 500), fromMicroseconds(65536 + 1000)},
                      ArrCase{"PreloadedTakesEffectAtTheUpdate", ARPE, fromMicroseconds(100), 499,
                              fromMicroseconds(1000), fromMicroseconds(1500)},
                      ArrCase{"WrittenMidTickKeepsThePrescalerPhase", ARPE, fromMicroseconds(100) + 4 * kPeriod8MHz, 999,
                              fromMicroseconds(1000), fromMicroseconds(2000)}),
    velquarin_model_test::CaseName());

struct UgCase {
    const char* name;
    uint32_t cr1;
    bool uif;
    bool prescalerLoaded;
};

void PrintTo(const UgCase& c, std::ostream* out) { *out << c.name; }

class TimerUgTest : public ::testing::TestWithParam<UgCase> {};

// Counting at 8 MHz (PSC 0 active), PSC 7 written, then UG.
TEST_P(TimerUgTest, UgRestartsTheCounterAndUpdatesUnlessUdisAndFlagsUnlessUrs)
{
    const UgCase& c = GetParam();
    TimerRig t;
    t.startCounting(0, 0xFFFF);
    t.runFor(fromMicroseconds(50));
    ASSERT_EQ(t.read(CNT), 400u);
    t.write(PSC, 7);
    t.write(CR1, c.cr1 | CEN);
    t.write(EGR, UG);
    EXPECT_EQ(t.read(CNT), 0u);
    EXPECT_EQ(t.read(SR) & UIF, c.uif ? UIF : 0u);
    EXPECT_EQ(t.read(EGR), 0u) << "UG clears itself";
    t.runFor(fromMicroseconds(10));
    EXPECT_EQ(t.read(CNT), c.prescalerLoaded ? 10u : 80u);
}

INSTANTIATE_TEST_SUITE_P(Bits, TimerUgTest,
                         ::testing::Values(UgCase{"UrsClear", 0, true, true}, UgCase{"UrsSet", URS, false, true},
                                           UgCase{"UdisSet", UDIS, false, false}),
                         velquarin_model_test::CaseName());

// One-pulse mode: the update event clears CEN and the counter stays at 0,
// whether it came from the overflow or from UG.
TEST(TimerOnePulse, TheUpdateEventStopsTheCounter)
{
    TimerRig t;
    const Time started = t.now();
    t.startCounting(0, 99, OPM);
    EXPECT_EQ(t.nextUpdate(), started + 100 * kPeriod8MHz);
    EXPECT_EQ(t.read(CR1) & CEN, 0u);
    EXPECT_EQ(t.read(CNT), 0u);
    EXPECT_FALSE(t.nextUpdate(fromMilliseconds(1))) << "no second update";
    EXPECT_EQ(t.read(CNT), 0u);

    t.write(CR1, OPM | CEN);
    t.runFor(fromMicroseconds(5));
    ASSERT_EQ(t.read(CNT), 40u);
    t.write(EGR, UG);
    EXPECT_EQ(t.read(CR1) & CEN, 0u);
    t.runFor(fromMicroseconds(5));
    EXPECT_EQ(t.read(CNT), 0u);
}

TEST(TimerInterrupt, UifIsALevelWhileUieIsSet)
{
    TimerRig t;
    t.write(EGR, UG);
    EXPECT_FALSE(t.tim.interrupt().level());
    t.write(DIER, UIE);
    EXPECT_TRUE(t.tim.interrupt().level());
    t.write(SR, 0xFFFF);
    EXPECT_TRUE(t.tim.interrupt().level()) << "writing 1 leaves UIF";
    t.write(SR, ~UIF & 0xFFFF);
    EXPECT_FALSE(t.tim.interrupt().level());

    t.write(ARR, 9);
    t.write(CR1, CEN);
    t.runFor(fromMicroseconds(2));
    EXPECT_TRUE(t.tim.interrupt().level()) << "overflow after 10 counts of 125 ns";
    t.write(DIER, 0);
    EXPECT_FALSE(t.tim.interrupt().level());
    EXPECT_EQ(t.read(SR) & UIF, UIF);
}

}  // namespace

// Output compare on channel 1 of a bare timer counting at 1 MHz up to 999:
// the output OC1 (OC1REF ^ CC1P) as the pin would see it.
constexpr uint32_t CCMR1 = 0x18;
constexpr uint32_t CCER = 0x20;
constexpr uint32_t CCR1 = 0x34;
constexpr uint32_t kOc1pe = 1u << 3;
constexpr uint32_t kCc1e = 1u << 0;
constexpr uint32_t kCc1p = 1u << 1;
constexpr uint32_t oc1m(uint32_t mode) { return mode << 4; }

class CompareRig : public TimerRig {
public:
    CompareRig()
    {
        tim.onOutputChange([this] {
            const bool level = tim.channelOutput(0);
            if (level != (edges.empty() ? false : edges.back().level)) {
                edges.push_back({now(), level});
            }
        });
    }
    std::vector<velquarin_model_test::Edge> edges;
};

struct CompareModeCase {
    const char* name;
    uint32_t firstMode;  // written before the mode under test, to set OC1REF
    uint32_t mode;
    uint32_t ccer;
    // OC1 at 299 us (before the match at 300), 301 us, 1100 us (after the
    // update at 1000) and 1301 us (after the second match).
    std::array<bool, 4> levels;
};

void PrintTo(const CompareModeCase& c, std::ostream* out) { *out << c.name; }

class CompareModeTest : public ::testing::TestWithParam<CompareModeCase> {};

TEST_P(CompareModeTest, Oc1FollowsOc1mAtTheMatchAndTheUpdate)
{
    const CompareModeCase& c = GetParam();
    CompareRig t;
    t.write(CCR1, 300);
    t.write(CCER, c.ccer);
    t.write(CCMR1, oc1m(c.firstMode));
    t.write(CCMR1, oc1m(c.mode));
    t.startCounting(7, 999);
    std::array<bool, 4> seen{};
    const Time at[4] = {fromMicroseconds(299), fromMicroseconds(301), fromMicroseconds(1100), fromMicroseconds(1301)};
    Time elapsed = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        t.runFor(at[i] - elapsed);
        elapsed = at[i];
        seen[i] = t.tim.channelOutput(0);
    }
    EXPECT_EQ(seen, c.levels);
    EXPECT_TRUE(t.tim.channelDrives(0));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CompareModeTest,
    ::testing::Values(CompareModeCase{"FrozenKeepsTheForcedLevel", 5, 0, kCc1e, {true, true, true, true}},
                      CompareModeCase{"ActiveOnMatch", 4, 1, kCc1e, {false, true, true, true}},
                      CompareModeCase{"InactiveOnMatch", 5, 2, kCc1e, {true, false, false, false}},
                      CompareModeCase{"ToggleOnMatch", 4, 3, kCc1e, {false, true, true, false}},
                      CompareModeCase{"ForceInactiveInvertedByCc1p", 0, 4, kCc1e | kCc1p, {true, true, true, true}},
                      CompareModeCase{"Pwm1ActiveWhileCntBelowCcr", 0, 6, kCc1e, {true, false, true, false}},
                      CompareModeCase{"Pwm2InactiveWhileCntBelowCcr", 0, 7, kCc1e, {false, true, false, true}},
                      CompareModeCase{"Pwm1InvertedByCc1p", 0, 6, kCc1e | kCc1p, {false, true, false, true}}),
    velquarin_model_test::CaseName());

struct ChannelCase {
    const char* name;
    unsigned channel;  // 0 for CH1
    uint32_t ccmr;     // its register's offset
    uint32_t ccr;
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class CompareFlagTest : public ::testing::TestWithParam<ChannelCase> {};

// Each channel's CCxIF rises when the counter reaches its CCRx, in any mode
// (frozen here), and with CCxIE it is the interrupt's level.
TEST_P(CompareFlagTest, CcxifRisesWhenTheCounterReachesCcrx)
{
    const ChannelCase& c = GetParam();
    TimerRig t;
    const uint32_t ccif = 1u << (1 + c.channel);
    t.write(0x34 + 4 * c.channel, c.ccr);
    t.write(DIER, ccif);  // CCxIE sits where CCxIF does
    const Time started = t.now();
    t.startCounting(7, 999);
    const std::optional<Time> flagged =
        advanceUntil(t.scheduler, t.now() + fromMilliseconds(2), [&] { return (t.tim.peek(SR) & ccif) != 0; });
    EXPECT_EQ(flagged, started + fromMicroseconds(c.ccr));
    EXPECT_EQ(t.read(SR) & 0x1E, ccif) << "no other channel's flag";
    EXPECT_TRUE(t.tim.interrupt().level());
    t.write(SR, ~ccif & 0xFFFF);
    EXPECT_FALSE(t.tim.interrupt().level());
    EXPECT_FALSE(t.tim.channelDrives(c.channel)) << "CCxE clear";
}

INSTANTIATE_TEST_SUITE_P(Channels, CompareFlagTest,
                         ::testing::Values(ChannelCase{"Ch1", 0, 0x18, 100}, ChannelCase{"Ch2", 1, 0x18, 200},
                                           ChannelCase{"Ch3", 2, 0x1C, 300}, ChannelCase{"Ch4", 3, 0x1C, 999}),
                         velquarin_model_test::CaseName());

struct PwmCase {
    const char* name;
    uint32_t ccr;
    uint32_t ocpe;
    Time rewrittenAt;  // CCR1 written 750 then, if not 0
    std::vector<velquarin_model_test::Edge> edges;  // OC1 in the first 1.9 ms
};

void PrintTo(const PwmCase& c, std::ostream* out) { *out << c.name; }

class PwmTest : public ::testing::TestWithParam<PwmCase> {};

// PWM mode 1 at 1 kHz: a new compare value acts at once, or with OC1PE at
// the next update; a value beyond ARR keeps the output active, 0 inactive.
TEST_P(PwmTest, TheOutputsEdgesComeAtTheMatchesAndTheUpdates)
{
    const PwmCase& c = GetParam();
    CompareRig t;
    t.write(CCR1, c.ccr);
    t.write(CCMR1, oc1m(6) | c.ocpe);
    t.write(CCER, kCc1e);
    t.startCounting(7, 999);
    if (c.rewrittenAt != 0) {
        t.runFor(c.rewrittenAt);
        t.write(CCR1, 750);
    }
    t.runFor(fromMicroseconds(1900) - t.now());
    EXPECT_EQ(t.edges, c.edges);
}

using velquarin_model_test::Edge;
INSTANTIATE_TEST_SUITE_P(
    Duty, PwmTest,
    ::testing::Values(PwmCase{"Quarter", 250, 0, 0,
                              {Edge{0, true}, Edge{fromMicroseconds(250), false}, Edge{fromMicroseconds(1000), true},
                               Edge{fromMicroseconds(1250), false}}},
                      PwmCase{"RewrittenActsAtOnce", 250, 0, fromMicroseconds(100),
                              {Edge{0, true}, Edge{fromMicroseconds(750), false}, Edge{fromMicroseconds(1000), true},
                               Edge{fromMicroseconds(1750), false}}},
                      PwmCase{"PreloadedActsAtTheUpdate", 250, kOc1pe, fromMicroseconds(100),
                              {Edge{0, true}, Edge{fromMicroseconds(250), false}, Edge{fromMicroseconds(1000), true},
                               Edge{fromMicroseconds(1750), false}}},
                      PwmCase{"BeyondArrAlwaysActive", 1000, 0, 0, {Edge{0, true}}},
                      PwmCase{"ZeroNeverActive", 0, 0, 0, {}}),
    velquarin_model_test::CaseName());
