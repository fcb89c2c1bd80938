// The images of tests/images/ that use the chip's blocks as ordinary
// firmware does, with the circuits outside the chip that they expect (pin
// levels over time, the crystals, resets), run on the Board and through
// velquarin-sim with the same circuits given as options: the same console,
// a park for good, and the times that show the block kept the chip's pace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pin_option.h"
#include "tests/sim/model_rig.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

using sim::Board;
using sim::fromMilliseconds;

struct CircuitRun {
    const char* name;  // the image
    std::vector<std::string> pins;  // --pin values
    const char* console;
    std::vector<std::string> voltages = {};  // --adc values
};

// The image booted on the Board with the run's circuits, to its park.
struct CircuitBoard {
    explicit CircuitBoard(const CircuitRun& run)
    {
        loaded = board.load(velquarin_test::testImagePath(run.name));
        for (const std::string& text : run.pins) {
            const sim::StatusOr<sim::PinSchedule> schedule = sim::parsePinSchedule(text);
            EXPECT_TRUE(schedule.isOk()) << schedule.message();
            if (schedule.isOk()) {
                EXPECT_TRUE(board.schedulePinLevels(schedule.value()).isOk());
            }
        }
        for (const std::string& text : run.voltages) {
            const sim::StatusOr<sim::PinVoltage> voltage = sim::parsePinVoltage(text);
            EXPECT_TRUE(voltage.isOk()) << voltage.message();
            if (voltage.isOk()) {
                EXPECT_TRUE(board.setPinVoltage(voltage->pin, voltage->volts).isOk());
            }
        }
        if (loaded.isOk()) {
            outcome = board.runToPark(sim::fromSeconds(10));
        }
    }
    Board board;
    sim::Status loaded = sim::Status::ok();
    Board::Outcome outcome{Board::End::Fault, "not loaded"};
};

std::string options(const CircuitRun& run)
{
    std::string text;
    for (const std::string& pin : run.pins) {
        text += "--pin " + pin + " ";
    }
    for (const std::string& voltage : run.voltages) {
        text += "--adc " + voltage + " ";
    }
    return text;
}

const CircuitRun kExtiPins{"exti_pins",
                         {"PA0=1@5,0@6,1@7,0@8,1@9", "PA5=1@10,0@11", "PB12=1@12,0@13", "PB1=1@14,0@30"},
                         "exti: armed\nexti: rising 3, both 2, falling 1, event pending 00000002\n"};

const CircuitRun kIwdgReset{"iwdg_reset",
                          {},
                          "iwdg: boot 1, flags 0c000000, lsi on\n"
                          "iwdg: boot 2, flags 24000000, then 00000000\n"};

const CircuitRun kRtcBackup{"rtc_backup",
                          {},
                          "rtc: first boot, lse ready\n"
                          "...\n"
                          "rtc: 3 seconds, alarm at 3, backup 0000002a\n"
                          "rtc: after reset, flags 1c000000, lse 1, counter 3, backup 0000002a\n"};

// PA0 at 1.65 V and PA1 at 0.5 V: codes 2048 and 620; the sensor at 25 C
// (1.43 V) and VREFINT (1.20 V) give 1775 and 1489.
const CircuitRun kAdcRead{"adc_read",
                          {},
                          "adc: calibrated, code 0\n"
                          "single: PA0 2048\n"
                          "scan: PA0 2048 PA1 620 temperature 1775 vrefint 1489\n"
                          "interrupt: PA1 620\n",
                          {"PA0=1.65", "PA1=0.5"}};

class CircuitImage : public ::testing::TestWithParam<CircuitRun> {};

TEST_P(CircuitImage, ParksOnTheBoardHavingPrintedWhatTheChipWouldPrint)
{
    CircuitBoard run(GetParam());
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board.console(), GetParam().console);
}

TEST_P(CircuitImage, ParksThroughTheCommandLineWithTheSameConsole)
{
    const velquarin_test::Result r =
        velquarin_test::runTool(options(GetParam()) + velquarin_test::testImagePath(GetParam().name));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().console);
    EXPECT_NE(r.err.find("velquarin-sim: parked after"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Images, CircuitImage, ::testing::Values(kExtiPins, kIwdgReset, kRtcBackup, kAdcRead),
                         velquarin_model_test::CaseName{});

// The core slept in WFE until PB1 fell at 30 ms: the result line starts then,
// not at the last interrupt (13 ms).
TEST(ExtiPinsImage, WfeSleepsUntilTheEventOfTheFallingEdge)
{
    CircuitBoard run(kExtiPins);
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    const size_t resultLine = std::string("exti: armed\n").size();
    ASSERT_GT(run.board.consoleTimes().size(), resultLine);
    // One 115200-baud frame (86.8 us) after the wake-up.
    EXPECT_GT(run.board.consoleTimes()[resultLine], fromMilliseconds(30));
    EXPECT_LT(run.board.consoleTimes()[resultLine], fromMilliseconds(30) + sim::fromMicroseconds(200));
}

// Without the circuits the image waits for edges that never come: the run
// ends by the quiet rule with only the first line.
TEST(ExtiPinsImage, WithoutEdgesWaitsAndEndsQuiet)
{
    CircuitBoard run(CircuitRun{"exti_pins", {}, ""});
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board.console(), "exti: armed\n");
}

// Five refreshes 5 ms apart hold the 10 ms watchdog off; the reset comes
// 10 ms after the last one, not before: the hang after the first line's last
// frame has left the USART begins 25 ms of refreshes, then 10 ms.
TEST(IwdgResetImage, TheResetComesTheTimeoutAfterTheLastRefresh)
{
    Board board;
    std::vector<sim::Time> resets;
    board.chip().onReset([&] { resets.push_back(board.scheduler().now()); });
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("iwdg_reset")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    ASSERT_EQ(resets.size(), 2u) << "loading, then the watchdog";
    const size_t firstLine = std::string("iwdg: boot 1, flags 0c000000, lsi on\n").size();
    const sim::Time hang = board.consoleTimes()[firstLine - 1];
    EXPECT_GT(resets[1] - hang, fromMilliseconds(35));
    EXPECT_LT(resets[1] - hang, fromMilliseconds(35) + sim::fromMicroseconds(200));
    EXPECT_FALSE(board.iwdg().running()) << "stopped by its own reset";
}

// The LSE takes its 3 s to start; the first step of the counter comes one
// reset prescaler period (0x8001 LSE cycles) after RTCEN, the alarm at the
// third step: its line starts 3 s after the first line, to a millisecond.
TEST(RtcBackupImage, TheAlarmComesThreeSecondsOfLseAfterTheClockStarted)
{
    CircuitBoard run(kRtcBackup);
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    const size_t secondLine = run.board.console().find("rtc: 3 seconds");
    ASSERT_NE(secondLine, std::string::npos) << run.board.console();
    ASSERT_GT(run.board.consoleTimes().size(), secondLine);
    const sim::Time first = run.board.consoleTimes()[0];
    const sim::Time second = run.board.consoleTimes()[secondLine];
    EXPECT_GT(first, sim::fromSeconds(3));
    EXPECT_GT(second - first, sim::fromSeconds(3));
    EXPECT_LT(second - first, sim::fromSeconds(3) + fromMilliseconds(5));
}

// The image's ADC1 set-up is all modelled: no guest error, nothing
// unmodelled; and with nothing on its inputs PA0 and PA1 read 0 V.
TEST(AdcReadImage, RunsWithoutReportsAndReadsUnheldInputsAsGround)
{
    CircuitBoard held(kAdcRead);
    EXPECT_EQ(held.board.diagnostics().count(sim::Diagnostics::Kind::GuestError), 0u);
    EXPECT_EQ(held.board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
    CircuitBoard open(CircuitRun{"adc_read", {}, ""});
    ASSERT_EQ(open.outcome.end, Board::End::Parked) << open.outcome.message;
    EXPECT_EQ(open.board.console(),
              "adc: calibrated, code 0\n"
              "single: PA0 0\n"
              "scan: PA0 0 PA1 0 temperature 1775 vrefint 1489\n"
              "interrupt: PA1 0\n");
}

TEST(PinOption, RefusesAPinTheBoardWires)
{
    const velquarin_test::Result r =
        velquarin_test::runTool("--pin PB6=1@1 " + velquarin_test::testImagePath("exti_pins"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("PB6 is wired on the board (SCL)"), std::string::npos) << r.err;
}

}  // namespace
