// The millisecond timebase: TIM2's update interrupt counting isrCount, and
// millis/delay on top of it, called on the emulated CPU.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::call;
using velquarin_test::read16;
using velquarin_test::write16;

// Unit of the time bounds below, so a limit reads as a number of ticks at 72 MHz.
constexpr sim::Time kMs = sim::fromMilliseconds(1);
// A call's own instructions and the tick interrupts during it.
constexpr sim::Time kCallOverhead = sim::fromMicroseconds(20);

class TimebaseTest : public ::testing::Test {
protected:
    void SetUp() override { board_ = velquarin_test::bootToMain(options()); }
    // SetUp calls this once the derived fixture is fully built, so an override takes effect before
    // the board boots.
    virtual sim::BoardOptions options() { return {}; }

    // Prescaler 8 divides by 9 and reload 7999 gives 8000 counts per period: 72 MHz / 9 = 8 MHz,
    // and 8000 x 125 ns = 1 ms. isrCount is already 1 on return, because the first tick comes with
    // the enable.
    void startTimebase()
    {
        call(*board_, "tim2initNORMAL", {8, 7999});
        call(*board_, "tim2enableInterrupt");
    }

    // Board time a call of delay(t) takes.
    sim::Time timedDelay(uint32_t t)
    {
        const sim::Time before = board_->now();
        // The limit must stay above the longest delay timed here, 1000 ms.
        call(*board_, "delay", {t}, sim::fromSeconds(2));
        return board_->now() - before;
    }

    std::unique_ptr<sim::Board> board_;
};

TEST_F(TimebaseTest, FirstTickComesAtOnceWhenTheInterruptIsEnabled)
{
    call(*board_, "tim2initNORMAL", {8, 7999});
    EXPECT_EQ(call(*board_, "millis"), 0u);  // counting, interrupt off
    call(*board_, "tim2enableInterrupt");
    EXPECT_EQ(call(*board_, "millis"), 1u);
}

TEST_F(TimebaseTest, CountsOneTickPerMillisecondAt72MHz)
{
    startTimebase();
    const sim::Time start = board_->now();
    call(*board_, "delay", {100}, sim::fromSeconds(1));
    // delay starts with the count at 1 and returns after 100 more ticks.
    EXPECT_EQ(read16(*board_, "isrCount"), 101);
    // The 101st tick came 100 ms after the first: 8000 counts of 125 ns each.
    EXPECT_LT(board_->now() - start, 100 * kMs + kCallOverhead);
    EXPECT_LT(board_->tim2().counter(), 8000u);
}

TEST_F(TimebaseTest, DelayOfZeroReturnsAtOnceEvenWithoutTheTimebase)
{
    EXPECT_LT(timedDelay(0), kCallOverhead);
}

TEST_F(TimebaseTest, DelayWithoutTheTimebaseNeverReturns)
{
    // Board::call hands the failure back as a result to inspect. The limit is ten times the
    // requested delay, so a slightly long wait is not mistaken for an endless one.
    const sim::StatusOr<uint32_t> result = board_->call("delay", {5}, sim::fromMilliseconds(50));
    EXPECT_FALSE(result.isOk());
    EXPECT_EQ(result.message(), "did not return in time");
}

class DelayLength : public TimebaseTest, public ::testing::WithParamInterface<uint32_t> {};

// The start sample can fall anywhere inside a tick: t-1 to t milliseconds.
TEST_P(DelayLength, LastsBetweenOneLessAndTheRequestedMilliseconds)
{
    startTimebase();
    const uint32_t t = GetParam();
    // delay returns just after a tick, so each halt begins close to one and sets how far into the
    // tick the next call starts. With t = 2 and 999 us, the first tick can follow almost at once,
    // leaving a wait of little over 1 ms.
    for (const sim::Time offset : {sim::Time{0}, sim::fromMicroseconds(300), sim::fromMicroseconds(999)}) {
        board_->haltFor(offset);
        const sim::Time waited = timedDelay(t);
        // For t = 1 the bound is 0; a parameter of 0 would wrap the unsigned t - 1.
        EXPECT_GE(waited + kCallOverhead, (t - 1) * kMs) << "start " << sim::toNanoseconds(offset) << " ns into a tick";
        EXPECT_LE(waited, t * kMs + kCallOverhead) << "start " << sim::toNanoseconds(offset) << " ns into a tick";
    }
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, DelayLength, ::testing::Values(1u, 2u, 7u, 100u, 1000u),
                         [](const ::testing::TestParamInfo<uint32_t>& ms) { return std::to_string(ms.param) + "Ms"; });

TEST_F(TimebaseTest, DelayAcrossTheWrapOfTheCountLastsAsLong)
{
    startTimebase();
    // Ten ticks from 65533 pass 65535 and leave the 16-bit count at 7; the limit of 8 below allows
    // one more tick.
    write16(*board_, "isrCount", 65533);
    const sim::Time waited = timedDelay(10);
    EXPECT_GE(waited + kCallOverhead, 9 * kMs);
    EXPECT_LE(waited, 10 * kMs + kCallOverhead);
    EXPECT_LE(read16(*board_, "isrCount"), 8);
}

TEST_F(TimebaseTest, InterruptBodyClearsOnlyTheUpdateFlagAndWrapsTheCount)
{
    // The handler body is called without startTimebase, so the timer's clock has to be switched on
    // here.
    board_->rcc().poke(0x1C, 1);  // APB1ENR.TIM2EN
    // With two flags set, a remaining 0x2 proves that UIF was cleared and CC1IF survived.
    board_->tim2().poke(0x10, 0x3);  // SR: UIF and CC1IF
    write16(*board_, "isrCount", 65535);
    call(*board_, "tim2Interrupthandler");
    EXPECT_EQ(read16(*board_, "isrCount"), 0);
    EXPECT_EQ(board_->tim2().peek(0x10), 0x2u);
}

TEST_F(TimebaseTest, SetUpProgramsPrescalerReloadAndUpdateInterrupt)
{
    startTimebase();
    sim::GeneralPurposeTimer& tim2 = board_->tim2();
    EXPECT_EQ(tim2.peek(0x28), 8u);     // PSC
    EXPECT_EQ(tim2.peek(0x2C), 7999u);  // ARR
    EXPECT_EQ(tim2.peek(0x00) & 0x371, 0x1u);  // CEN, up-counting, no clock division
    EXPECT_EQ(tim2.peek(0x0C), 0x1u);   // DIER.UIE
    EXPECT_TRUE(board_->nvic().enabled(sim::Nvic::FirstIrq + 28));
    // Requested at 15/15, but the grouping is at its reset value: priority 0.
    EXPECT_EQ(board_->nvic().priority(sim::Nvic::FirstIrq + 28), 0);
}

class SlowClockTimebase : public TimebaseTest {
protected:
    sim::BoardOptions options() override
    {
        sim::BoardOptions o;
        o.clocks.hseDead = true;
        return o;
    }
};

TEST_F(SlowClockTimebase, EveryTickLastsNineMillisecondsOnTheInternalOscillator)
{
    // The same divider runs from 8 MHz here: 9 x 8000 / 8 MHz = 9 ms per tick, so ten ticks last
    // 81 to 90 ms.
    startTimebase();
    const sim::Time waited = timedDelay(10);
    EXPECT_GE(waited + kCallOverhead, 9 * 9 * kMs);
    EXPECT_LE(waited, 10 * 9 * kMs + kCallOverhead);
}

// ---------------------------------------------------------------------------
// The priority byte NVIC_Init programs, for every grouping

struct PriorityCase {
    unsigned prigroup;
    uint8_t preemption;
    uint8_t sub;
    uint8_t priorityByte;
};

// GoogleTest finds this through the argument's namespace when it prints a case. The int
// conversions keep the uint8_t fields from printing as characters.
void PrintTo(const PriorityCase& c, std::ostream* out)
{
    *out << "PRIGROUP " << c.prigroup << ", " << int{c.preemption} << "/" << int{c.sub};
}

class NvicInitPriority : public TimebaseTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(NvicInitPriority, PacksPreemptionAndSubPriorityByTheGrouping)
{
    const PriorityCase& c = GetParam();
    board_->nvic().setPriorityGroup(c.prigroup);
    // placeString only supplies a board address; the four record bytes then overwrite the text.
    const uint32_t record = velquarin_test::placeString(*board_, "rec");
    board_->writeBytes(record, {28, c.preemption, c.sub, 1});  // TIM2_IRQn, ENABLE
    call(*board_, "NVIC_Init", {record});
    EXPECT_EQ(board_->nvic().priority(sim::Nvic::FirstIrq + 28), c.priorityByte);
    EXPECT_TRUE(board_->nvic().enabled(sim::Nvic::FirstIrq + 28));
}

// Grouping 5 splits the upper four bits in two and two: 1/2 gives (1 << 2 | 2) << 4 = 0x60.
// Grouping 7 has no preemption bits, so 15/5 keeps only the 5, giving 0x50. Groupings 0 and 2
// leave neither field a bit here, and even 15/15 gives 0.
INSTANTIATE_TEST_SUITE_P(Groupings, NvicInitPriority,
                         ::testing::Values(PriorityCase{0, 15, 15, 0x00}, PriorityCase{0, 0, 0, 0x00},
                                           PriorityCase{2, 15, 15, 0x00}, PriorityCase{3, 15, 15, 0xF0},
                                           PriorityCase{3, 2, 15, 0x20}, PriorityCase{4, 7, 1, 0xF0},
                                           PriorityCase{5, 1, 2, 0x60}, PriorityCase{6, 1, 5, 0xD0},
                                           PriorityCase{7, 15, 5, 0x50}),
                         [](const ::testing::TestParamInfo<PriorityCase>& c) {
                             return "Prigroup" + std::to_string(c.param.prigroup) + "Preemption" +
                                    std::to_string(c.param.preemption) + "Sub" + std::to_string(c.param.sub);
                         });

}  // namespace
