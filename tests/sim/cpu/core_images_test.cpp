// The small images of tests/images/, one Cortex-M3 or STM32 core feature
// each, booted whole on the board: what they print, and the board time and
// state that show the feature worked as the chip would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/signal_trace.h"
#include "tests/support/firmware_board.h"

namespace {

using sim::Board;
using sim::fromMilliseconds;

struct ImageRun {
    const char* image;
    const char* console;
};

std::ostream& operator<<(std::ostream& out, const ImageRun& run) { return out << run.image; }

// Loads and runs an image until it parks, within a second of board time.
struct BootedImage {
    explicit BootedImage(const std::string& name, sim::BoardOptions options = {})
        : board(options), loaded(board.load(velquarin_test::testImagePath(name)))
    {
        if (loaded.isOk()) {
            outcome = board.runToPark(sim::fromSeconds(1));
        }
    }
    Board board;
    sim::Status loaded;
    Board::Outcome outcome{Board::End::Fault, "not loaded"};
};

class CoreImage : public ::testing::TestWithParam<ImageRun> {};

TEST_P(CoreImage, ParksHavingPrintedWhatTheChipWouldPrint)
{
    BootedImage run(GetParam().image);
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board.console(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Images, CoreImage,
    ::testing::Values(ImageRun{"systick_delay", "systick: 100 ticks, countflag then 0\n"},
                      // The prescaler takes 8000 only at the first update, ten HSI cycles after
                      // the timer starts: before the core reaches the WFI loop.
                      ImageRun{"wfi_tim2", "wfi: 4 wakeups for 5 updates\n"},
                      ImageRun{"three_timers", "timers: 50 25 10\n"},
                      ImageRun{"sleep_events", "events: 0 1 4\n"},
                      // Masked by BASEPRI, then taken; masked by FAULTMASK, then taken.
                      ImageRun{"basepri_critical", "basepri: 0 1 1 2\n"},
                      ImageRun{"process_stack",
                               "psp: exc_return fffffffd, frame on the process stack, thread on it\n"},
                      // UNDEFINSTR; PRECISERR with BFARVALID; HFSR untouched.
                      ImageRun{"configurable_faults", "faults: usage 00010000 bus 00008200 at 30000000 hfsr 00000000\n"},
                      ImageRun{"bitband_set_clear", "bitband: word 0000e008 bit3 1 odr 00002000 then 00000000\n"},
                      ImageRun{"dwt_delay", "dwt: 0 before, 1 after 1 ms\n"},
                      ImageRun{"device_signature", "signature: flash 64 KB, id 431531193037524b066eff34\n"},
                      ImageRun{"sysreset_once", "sysreset: requesting\nsysreset: after 1 reset\n"},
                      ImageRun{"unmodelled_block", "unmodelled: 0\n"},
                      ImageRun{"it_blocks", "it loop: 3 updates\n"}),
    [](const ::testing::TestParamInfo<ImageRun>& row) { return std::string(row.param.image); });

TEST(SysTickImage, HundredOneMillisecondTicksTakeHundredMillisecondsOfBoardTime)
{
    BootedImage run("systick_delay");
    ASSERT_EQ(run.outcome.end, Board::End::Parked);
    // 100 ms of ticks, then one 2 ms wrap on HCLK/8; the console line at 115200 baud follows.
    EXPECT_GT(run.outcome.time, fromMilliseconds(102));
    EXPECT_LT(run.outcome.time, fromMilliseconds(106));
}

// Asleep the core runs no instruction: the 40 ms of TIM2 periods cost
// instructions only for the handlers and the loop around WFI.
TEST(WfiImage, SleepsThroughTheTimerPeriodsWithoutRunningInstructions)
{
    BootedImage run("wfi_tim2");
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_GT(run.outcome.time, fromMilliseconds(40));
    EXPECT_LT(run.outcome.instructions, 30000u) << "about 320000 cycles passed";
}

TEST(SleepEventsImage, EachSleepEndsAtATimerUpdate)
{
    BootedImage run("sleep_events");
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    // The fourth update of a 10 ms timer, then the console line.
    EXPECT_GT(run.outcome.time, fromMilliseconds(40));
    EXPECT_LT(run.outcome.time, fromMilliseconds(42));
}

TEST(DeviceSignatureImage, ReadsTheFlashSizeAndUniqueIdTheBoardWasGiven)
{
    sim::BoardOptions options;
    options.flashSizeKb = 128;
    options.uniqueId = {0x11111111, 0x22222222, 0x33333333};
    BootedImage run("device_signature", options);
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board.console(), "signature: flash 128 KB, id 333333332222222211111111\n");
}

TEST(UnmodelledBlockImage, EachBlockWithoutAModelIsReportedOnceByName)
{
    BootedImage run("unmodelled_block");
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    const std::vector<std::string>& reports = run.board.diagnostics().messages(sim::Diagnostics::Kind::Unimplemented);
    for (const std::string block : {"SPI1 ", "SPI2 ", "WWDG ", "CRC "}) {
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [&](const std::string& report) { return report.rfind(block, 0) == 0; }),
                  1)
            << block;
    }
}

TEST(SysresetImage, TheResetKeepsRamAndTheTimeAndResetsTheCoreAndPeripherals)
{
    BootedImage run("sysreset_once");
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    // The peripheral clock enables set before the reset were cleared by it and set again by the image.
    EXPECT_EQ(run.board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
    EXPECT_EQ(run.board.read32(run.board.symbolAddress("resets")), 1u);
}

// Firmware that ends main in while (1) and does its work in interrupt
// handlers is not parked for good: its handlers are at work to the time limit.
struct InterruptDrivenRun {
    const char* image;
    const char* firstLines;
    const char* lastLine;
};

std::ostream& operator<<(std::ostream& out, const InterruptDrivenRun& run) { return out << run.image; }

class InterruptDrivenImage : public ::testing::TestWithParam<InterruptDrivenRun> {};

TEST_P(InterruptDrivenImage, RunsToTheTimeLimitWithItsHandlersAtWork)
{
    const InterruptDrivenRun& row = GetParam();
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath(row.image)).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(2));
    EXPECT_EQ(outcome.end, Board::End::TimeLimit) << outcome.message;
    const std::string& console = board.console();
    EXPECT_EQ(console.substr(0, std::string(row.firstLines).size()), row.firstLines);
    const std::string last(row.lastLine);
    ASSERT_GE(console.size(), last.size());
    EXPECT_EQ(console.substr(console.size() - last.size()), last);
    ASSERT_FALSE(board.consoleTimes().empty());
    EXPECT_GT(board.consoleTimes().back(), fromMilliseconds(1800));
}

INSTANTIATE_TEST_SUITE_P(
    Images, InterruptDrivenImage,
    ::testing::Values(
        // newlib's printf of doubles, every tenth 10 ms SysTick.
        InterruptDrivenRun{"printf_double", "t=0.10 s, t/3=0.0333, below 1\nt=0.20 s, t/3=0.0667, below 1\n",
                           "t=1.90 s, t/3=0.6333, 1 or more\n"},
        // TIM2 every 100 ms queues a line every other period; USART1's TXE interrupt sends it.
        InterruptDrivenRun{"interrupt_main_loop", "period 2\nperiod 4\n", "period 20\n"}),
    [](const ::testing::TestParamInfo<InterruptDrivenRun>& row) { return std::string(row.param.image); });

// The SysTick handler of the same image blinks the LED every 50 ms up to the limit.
TEST(InterruptDrivenImage, SysTickBlinksTheLedUpToTheTimeLimit)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("interrupt_main_loop")).isOk());
    ASSERT_EQ(board.runToPark(sim::fromSeconds(2)).end, Board::End::TimeLimit);
    std::vector<sim::Time> toggles;
    for (const sim::SignalTrace::Change& change : board.signals().changes()) {
        if (change.signal == sim::SignalTrace::Led) {
            toggles.push_back(change.time);
        }
    }
    // Lit when PC13 becomes an output, then toggled at 50 ms, 100 ms, ... 1950 ms.
    EXPECT_EQ(toggles.size(), 40u);
    ASSERT_FALSE(toggles.empty());
    EXPECT_GT(toggles.back(), fromMilliseconds(1950));
    // The first update comes as the timer starts (PSC takes effect at it), then one every 100 ms.
    EXPECT_EQ(board.read32(board.symbolAddress("periods")), 20u);
}

// The park ends a run at once when nothing can come: PRIMASK set in the
// while (1) of the same image holds every interrupt.
TEST(ParkRule, PrimaskHoldingEveryInterruptEndsTheRunAtOnce)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("interrupt_main_loop")).isOk());
    ASSERT_EQ(board.runFor(fromMilliseconds(300)).end, Board::End::TimeLimit);
    board.cpu().setReg(UC_ARM_REG_PRIMASK, 1);
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(2));
    EXPECT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_LT(outcome.time, fromMilliseconds(301));
    EXPECT_LT(board.now(), fromMilliseconds(301));
}

// With interrupts that can still come (the diagnostic firmware parks with
// TIM2's millisecond tick running), a quiet board ends the run once the quiet
// has lasted BoardOptions::parkQuiet, and the run reports the moment the
// quiet began: the end of the last console frame. 0 runs on to the limit.
TEST(ParkRule, TheQuietAfterTheParkEndsTheRunOrNeverWithZero)
{
    for (const sim::Time quiet : {fromMilliseconds(5), sim::Time{0}}) {
        sim::BoardOptions options;
        options.parkQuiet = quiet;
        Board board(options);
        ASSERT_TRUE(board.load(velquarin_test::firmwarePath()).isOk());
        const Board::Outcome outcome = board.runToPark(sim::fromSeconds(6));
        ASSERT_FALSE(board.consoleTimes().empty());
        EXPECT_NE(board.console().find("ISRERROR"), std::string::npos) << "the whole report";
        if (quiet == 0) {
            EXPECT_EQ(outcome.end, Board::End::TimeLimit);
            // At the first instruction boundary from the limit on.
            EXPECT_GE(board.now(), sim::fromSeconds(6));
            EXPECT_LT(board.now(), sim::fromSeconds(6) + sim::fromMicroseconds(1));
            continue;
        }
        EXPECT_EQ(outcome.end, Board::End::Parked) << outcome.message;
        EXPECT_EQ(outcome.time, board.consoleTimes().back());
        EXPECT_EQ(board.now(), outcome.time + quiet);
    }
}

}  // namespace
