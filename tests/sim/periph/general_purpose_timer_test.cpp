// TIM2's time base driven through its registers on a bare clock: the counter
// at TIMxCLK / (PSC + 1), the update event at ARR with the prescaler (and a
// preloaded ARR) taken only then, UG with UDIS and URS, and UIF as the
// interrupt level.
#include <gtest/gtest.h>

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
