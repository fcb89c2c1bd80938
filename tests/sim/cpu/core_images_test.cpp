// The small images of tests/images/, one Cortex-M3 or STM32 core feature
// each, booted whole on the board: what they print, and the board time and
// state that show the feature worked as the chip would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board/board.h"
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
                      ImageRun{"wfi_tim2", "wfi: 5 wakeups for 5 updates\n"},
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
                      ImageRun{"unmodelled_block", "unmodelled: 0\n"}),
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
    for (const std::string block : {"DMA1 ", "TIM3 ", "USART2 ", "IWDG "}) {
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

}  // namespace
