// TIM2's capture channels driven through their registers and their inputs on
// a bare clock: which edges capture (CCxS, CCxP, ICxPSC, ICxF, CCxE), the
// counter's value at the edge's time in CCRx, CCxIF and CCxOF, the read that
// clears CCxIF, CCxG; and the timer's DMA requests (UDE, CCxDE, CCDS).
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/rcc.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using sim::fromMicroseconds;
using sim::fromNanoseconds;

constexpr uint32_t CR1 = 0x00;
constexpr uint32_t CR2 = 0x04;
constexpr uint32_t DIER = 0x0C;
constexpr uint32_t SR = 0x10;
constexpr uint32_t EGR = 0x14;
constexpr uint32_t CCMR1 = 0x18;
constexpr uint32_t CCER = 0x20;
constexpr uint32_t PSC = 0x28;
constexpr uint32_t ARR = 0x2C;
constexpr uint32_t CCR1 = 0x34;
constexpr uint32_t CCR2 = 0x38;

constexpr uint32_t CEN = 1u << 0;
constexpr uint32_t UG = 1u << 0;
constexpr uint32_t CC1G = 1u << 1;
constexpr uint32_t UIF = 1u << 0;
constexpr uint32_t CC1IF = 1u << 1;
constexpr uint32_t CC2IF = 1u << 2;
constexpr uint32_t CC1OF = 1u << 9;
constexpr uint32_t CC1IE = 1u << 1;
constexpr uint32_t UDE = 1u << 8;
constexpr uint32_t CC1DE = 1u << 9;
constexpr uint32_t CC2DE = 1u << 10;
constexpr uint32_t CCDS = 1u << 3;
// CCMR1, channel 1 in its low byte and channel 2 in its high byte.
constexpr uint32_t CC1S_TI1 = 1u << 0;
constexpr uint32_t CC1S_TI2 = 2u << 0;
constexpr uint32_t CC2S_TI2 = 1u << 8;
constexpr uint32_t CC2S_TI1 = 2u << 8;
constexpr uint32_t IC1PSC_2 = 1u << 2;
constexpr uint32_t IC1PSC_8 = 3u << 2;
constexpr uint32_t IC1F_8_SAMPLES = 3u << 4;           // 8 samples at fCK_INT: 1 us at 8 MHz
constexpr uint32_t IC1F_DTS_32_8_SAMPLES = 15u << 4;  // 8 samples at fDTS / 32: 32 us at 8 MHz
constexpr uint32_t OC2M_PWM1 = 6u << 12;
constexpr uint32_t CC1E = 1u << 0;
constexpr uint32_t CC1P = 1u << 1;
constexpr uint32_t CC2E = 1u << 4;
constexpr uint32_t CC2P = 1u << 5;

constexpr unsigned TI1 = 0;
constexpr unsigned TI2 = 1;

class CaptureRig : public velquarin_model_test::ModelRig {
public:
    uint32_t read(uint32_t offset) { return tim.busRead(offset, 2); }
    void write(uint32_t offset, uint32_t value) { tim.busWrite(offset, 2, value); }

    // Counting at 1 MHz (8 MHz / 8) from 0 up to 0xFFFF, started at time 0.
    void startCounting()
    {
        write(PSC, 7);
        write(ARR, 0xFFFF);
        write(EGR, UG);
        write(SR, 0);
        write(CR1, CEN);
    }

    // Runs to `until`, reading CCRx of each channel whose CCxIF rises on the way (a
    // handler's read, which clears the flag).
    void runCollecting(Time until, uint32_t flag, uint32_t ccr, std::vector<uint32_t>& captures)
    {
        while (scheduler.nextEventTime() <= until) {
            scheduler.runUntil(scheduler.nextEventTime());
            collect(flag, ccr, captures);
        }
        scheduler.runUntil(until);
    }
    void collect(uint32_t flag, uint32_t ccr, std::vector<uint32_t>& captures)
    {
        if ((tim.peek(SR) & flag) != 0) {
            captures.push_back(read(ccr));
        }
    }

    sim::Rcc rcc{context, sim::stm32f103::block("RCC"), sim::stm32f103::blocks(), {}};
    sim::GeneralPurposeTimer tim{context, sim::stm32f103::block("TIM2"), rcc};
};

struct InputEdge {
    Time at;
    unsigned input;
    bool level;
};

struct CaptureCase {
    const char* name;
    uint32_t ccmr1;
    uint32_t ccer;
    uint32_t cr1;  // CKD for the filters on fDTS
    bool channel2;  // the case reads channel 2's capture, not channel 1's
    std::vector<InputEdge> edges;
    std::vector<uint32_t> captures;  // CCRx as read at each CCxIF, the counter at 1 MHz
};

void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.name; }

// A 4 us high pulse every 10 us on `input`, from 10 us on: rises at 10, 20,
// 30 ... and falls at 14, 24, 34 ...
std::vector<InputEdge> pulses(unsigned input, unsigned count)
{
    std::vector<InputEdge> edges;
    for (unsigned i = 1; i <= count; i++) {
        edges.push_back({fromMicroseconds(10 * i), input, true});
        edges.push_back({fromMicroseconds(10 * i + 4), input, false});
    }
    return edges;
}

class CaptureEdgeTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureEdgeTest, CapturesTheCounterAtTheEdgesTheChannelSelects)
{
    const CaptureCase& c = GetParam();
    CaptureRig t;
    t.write(CCMR1, c.ccmr1);
    t.write(CCER, c.ccer);
    t.write(CR1, c.cr1);
    t.startCounting();
    t.write(CR1, c.cr1 | CEN);
    const uint32_t flag = c.channel2 ? CC2IF : CC1IF;
    const uint32_t ccr = c.channel2 ? CCR2 : CCR1;
    std::vector<uint32_t> captures;
    for (const InputEdge& edge : c.edges) {
        t.runCollecting(edge.at, flag, ccr, captures);
        t.tim.inputChanged(edge.input, edge.level);
        t.collect(flag, ccr, captures);
    }
    t.runCollecting(t.scheduler.now() + fromMicroseconds(100), flag, ccr, captures);
    EXPECT_EQ(captures, c.captures);
    EXPECT_EQ(t.tim.peek(SR) & CC1OF, 0u) << "every capture was read before the next";
}

INSTANTIATE_TEST_SUITE_P(
    Channels, CaptureEdgeTest,
    ::testing::Values(
        CaptureCase{"RisingEdgesOfTi1OnChannel1", CC1S_TI1, CC1E, 0, false, pulses(TI1, 3), {10, 20, 30}},
        CaptureCase{"FallingEdgesWithCc1p", CC1S_TI1, CC1E | CC1P, 0, false, pulses(TI1, 3), {14, 24, 34}},
        CaptureCase{"Ti2OnChannel1ByCc1s10", CC1S_TI2, CC1E, 0, false, pulses(TI2, 2), {10, 20}},
        CaptureCase{"Ti1OnChannel2ByCc2s10", CC2S_TI1, CC2E | CC2P, 0, true, pulses(TI1, 2), {14, 24}},
        CaptureCase{"Ti1LeavesAChannelOnTi2Alone", CC2S_TI2, CC2E, 0, true, pulses(TI1, 2), {}},
        CaptureCase{"EverySecondEdgeWithIc1psc01", CC1S_TI1 | IC1PSC_2, CC1E, 0, false, pulses(TI1, 5), {20, 40}},
        CaptureCase{"EveryEighthEdgeWithIc1psc11", CC1S_TI1 | IC1PSC_8, CC1E, 0, false, pulses(TI1, 9), {80}},
        CaptureCase{"NothingWhileCc1eIsClear", CC1S_TI1, 0, 0, false, pulses(TI1, 2), {}},
        CaptureCase{"OutputChannelCapturesNothing", OC2M_PWM1, CC1E, 0, false, pulses(TI1, 2), {}},
        CaptureCase{"FilterOfEightSamplesDelaysTheCaptureByThem", CC1S_TI1 | IC1F_8_SAMPLES, CC1E, 0, false,
                    pulses(TI1, 2), {11, 21}},
        CaptureCase{"FilterDropsAPulseShorterThanItsSamples",
                    CC1S_TI1 | IC1F_8_SAMPLES,
                    CC1E,
                    0,
                    false,
                    {{fromMicroseconds(10), TI1, true},
                     {fromMicroseconds(10) + fromNanoseconds(500), TI1, false},
                     {fromMicroseconds(20), TI1, true}},
                    {21}},
        CaptureCase{"FilterOnFdtsOver32SamplesAtCkdTimesThePeriod", CC1S_TI1 | IC1F_DTS_32_8_SAMPLES, CC1E,
                    1u << 8 /* CKD = 01: fDTS = fCK_INT / 2 */, false,
                    {{fromMicroseconds(10), TI1, true}}, {10 + 64}}),
    velquarin_model_test::CaseName());

TEST(CaptureFlags, ASecondCaptureBeforeTheReadSetsOverCaptureAndKeepsTheLatestCount)
{
    CaptureRig t;
    t.write(CCMR1, CC1S_TI1);
    t.write(CCER, CC1E);
    t.startCounting();
    t.runFor(fromMicroseconds(10));
    t.tim.inputChanged(TI1, true);
    EXPECT_EQ(t.tim.peek(SR) & (CC1IF | CC1OF), CC1IF);
    t.tim.inputChanged(TI1, false);
    t.runFor(fromMicroseconds(5));
    t.tim.inputChanged(TI1, true);
    EXPECT_EQ(t.tim.peek(SR) & (CC1IF | CC1OF), CC1IF | CC1OF);
    EXPECT_EQ(t.read(CCR1), 15u);
    EXPECT_EQ(t.tim.peek(SR) & (CC1IF | CC1OF), CC1OF) << "the read clears CC1IF only";
    t.write(SR, ~CC1OF);
    EXPECT_EQ(t.tim.peek(SR) & CC1OF, 0u);
}

TEST(CaptureFlags, Cc1ifIsTheInterruptLevelUntilCcr1IsReadOrTheFlagWritten0)
{
    CaptureRig t;
    t.write(CCMR1, CC1S_TI1);
    t.write(CCER, CC1E);
    t.write(DIER, CC1IE);
    t.startCounting();
    EXPECT_FALSE(t.tim.interrupt().level());
    EXPECT_TRUE(t.tim.interruptMayRise(0)) << "an enabled capture waits for its pin";
    t.tim.inputChanged(TI1, true);
    EXPECT_TRUE(t.tim.interrupt().level());
    t.read(CCR1);
    EXPECT_FALSE(t.tim.interrupt().level());
    t.tim.inputChanged(TI1, false);
    t.tim.inputChanged(TI1, true);
    EXPECT_TRUE(t.tim.interrupt().level());
    t.write(SR, ~CC1IF);
    EXPECT_FALSE(t.tim.interrupt().level());
}

TEST(CaptureFlags, Cc1gCapturesTheCounterAndCcr1IgnoresWritesAsAnInput)
{
    CaptureRig t;
    t.write(CCMR1, CC1S_TI1);
    t.startCounting();
    t.runFor(fromMicroseconds(42));
    t.write(EGR, CC1G);
    EXPECT_EQ(t.tim.peek(SR) & CC1IF, CC1IF);
    t.write(CCR1, 7);
    EXPECT_EQ(t.read(CCR1), 42u);
}

// The requests the timer raises, each until the DMA controller has served it.
struct RequestCase {
    const char* name;
    uint32_t dier;
    uint32_t cr2;
    bool update;   // the event: the counter's update, or else a capture on TI1 at 10 us
    std::vector<bool> raised;  // UP, CC1, CC2, CC3, CC4
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class TimerRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(TimerRequestTest, TheEventRaisesTheEnabledRequestsUntilAcknowledged)
{
    const RequestCase& c = GetParam();
    CaptureRig t;
    t.write(CCMR1, CC1S_TI1 | CC2S_TI2);
    t.write(CCER, CC1E | CC2E);
    t.write(CR2, c.cr2);
    t.write(PSC, 7);
    t.write(ARR, 99);  // an update every 100 us
    t.write(EGR, UG);
    t.write(SR, 0);
    t.write(DIER, c.dier);
    t.write(CR1, CEN);
    if (c.update) {
        ASSERT_TRUE(velquarin_model_test::advanceUntil(t.scheduler, fromMicroseconds(200),
                                                       [&] { return (t.tim.peek(SR) & UIF) != 0; }));
    } else {
        t.runFor(fromMicroseconds(10));
        t.tim.inputChanged(TI1, true);
    }
    const std::vector<sim::DmaRequest*> requests = t.tim.dmaRequests();
    std::vector<bool> raised;
    for (const sim::DmaRequest* request : requests) {
        raised.push_back(request->level());
    }
    EXPECT_EQ(raised, c.raised);
    for (sim::DmaRequest* request : requests) {
        request->acknowledge();
        EXPECT_FALSE(request->level());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TimerRequestTest,
    ::testing::Values(RequestCase{"UdeOnTheUpdate", UDE, 0, true, {true, false, false, false, false}},
                      RequestCase{"Cc1deOnTheCapture", CC1DE | CC2DE, 0, false, {false, true, false, false, false}},
                      RequestCase{"Cc1deNotOnTheUpdateWithoutCcds", CC1DE, 0, true, {false, false, false, false, false}},
                      RequestCase{"CcdsMovesCcxRequestsToTheUpdate", UDE | CC1DE | CC2DE, CCDS, true,
                                  {true, true, true, false, false}},
                      RequestCase{"CcdsKeepsTheCaptureFromRequesting", CC1DE, CCDS, false,
                                  {false, false, false, false, false}},
                      RequestCase{"NothingWithoutEnables", 0, 0, true, {false, false, false, false, false}}),
    velquarin_model_test::CaseName());

TEST(TimerRequests, ClearingTheEnableDropsAPendingRequest)
{
    CaptureRig t;
    t.write(DIER, UDE);
    t.write(EGR, UG);
    ASSERT_TRUE(t.tim.dmaRequests()[0]->level()) << "UG is an update event";
    t.write(DIER, 0);
    EXPECT_FALSE(t.tim.dmaRequests()[0]->level());
}

}  // namespace
