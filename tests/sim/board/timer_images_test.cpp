// The timer images of tests/images/, written as ordinary firmware drives the
// general-purpose timers' channels, booted whole on the Board and run through
// velquarin-sim: what they print, the pins they drive as the waveform shows
// them, and what they measure of a pulse train given on a pin.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pin_option.h"
#include "tests/sim/model_rig.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

using sim::Board;
using sim::Time;
using sim::fromMicroseconds;
using velquarin_model_test::Edge;

sim::SignalTrace::Signal signalNamed(const sim::SignalTrace& trace, const std::string& name)
{
    for (sim::SignalTrace::Signal s = 0; s < trace.count(); s++) {
        if (trace.name(s) == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no wire " << name;
    return 0;
}

// How long the wire stayed at `level` each time it went there (complete stretches only).
std::vector<Time> stretches(const std::vector<Edge>& edges, bool level)
{
    std::vector<Time> lengths;
    for (size_t i = 0; i + 1 < edges.size(); i++) {
        if (edges[i].level == level) {
            lengths.push_back(edges[i + 1].time - edges[i].time);
        }
    }
    return lengths;
}

// TIM3 CH1 dims an LED on PA6 at 1 kHz, a quarter on, then three quarters
// from the update after the main loop's rewrite; TIM2 CH1 toggles PA0 at
// every match, 500 us apart, forty times.
TEST(PwmImage, DrivesPa6WithTheDutyCyclesAndPa0WithTheToggles)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("pwm_led")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(board.console(), "pwm: 40 toggles, PA0 0\n");

    const std::vector<Edge> led = velquarin_model_test::edgesOf(board.signals(), signalNamed(board.signals(), "PA6"));
    const std::vector<Time> on = stretches(led, true);
    const std::vector<Time> off = stretches(led, false);
    // The first stretch began when the pin was switched to the timer, within a period.
    ASSERT_GE(on.size(), 15u);
    EXPECT_EQ(on[1], fromMicroseconds(250));
    EXPECT_EQ(on.back(), fromMicroseconds(750));
    for (size_t i = 1; i < on.size() && i < off.size(); i++) {
        EXPECT_EQ(on[i] + off[i], fromMicroseconds(1000)) << "period " << i;
        EXPECT_TRUE(on[i] == fromMicroseconds(250) || on[i] == fromMicroseconds(750)) << "period " << i;
    }

    const std::vector<Edge> square = velquarin_model_test::edgesOf(board.signals(), signalNamed(board.signals(), "PA0"));
    ASSERT_EQ(square.size(), 40u);
    for (size_t i = 1; i < square.size(); i++) {
        EXPECT_EQ(square[i].time - square[i - 1].time, fromMicroseconds(500)) << "toggle " << i;
        EXPECT_NE(square[i].level, square[i - 1].level);
    }
}

// The command prints what the board prints and lists the driven pins as wires.
TEST(PwmImage, TheCommandPrintsTheConsoleAndShowsThePinsInTheWaveform)
{
    const std::string vcd = velquarin_test::temporary("pwm.vcd");
    const velquarin_test::Result r =
        velquarin_test::runTool("--vcd " + vcd + " " + velquarin_test::testImagePath("pwm_led"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pwm: 40 toggles, PA0 0\n");
    const std::string waveform = velquarin_test::slurp(vcd);
    std::remove(vcd.c_str());
    for (const char* wire : {"PA0", "PA6"}) {
        EXPECT_TRUE(std::regex_search(waveform, std::regex(std::string("\\$var wire 1 \\S+ ") + wire + " \\$end")))
            << wire;
    }
}

// A 2 ms period with 0.5 ms high on PA0, from 1 ms on: TIM2 captures the rises
// on CH1 and the falls on CH2, both from TI1 through its filter.
constexpr const char* kPulseTrain = "PA0=1@1,0@1.5,1@3,0@3.5,1@5,0@5.5,1@7,0@7.5";
constexpr const char* kPulseTrainMeasured = "input capture: period 2000 us, high 500 us, overcaptures 0\n";

TEST(InputCaptureImage, MeasuresThePeriodAndHighTimeOfThePulsesOnPa0)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("input_capture")).isOk());
    const sim::StatusOr<sim::PinSchedule> pulses = sim::parsePinSchedule(kPulseTrain);
    ASSERT_TRUE(pulses.isOk());
    ASSERT_TRUE(board.schedulePinLevels(pulses.value()).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(board.console(), kPulseTrainMeasured);
    EXPECT_EQ(board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
}

TEST(InputCaptureImage, TheCommandTakesThePulsesFromPinAndPrintsTheMeasurement)
{
    const velquarin_test::Result r = velquarin_test::runTool(std::string("--pin ") + kPulseTrain + " " +
                                                             velquarin_test::testImagePath("input_capture"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kPulseTrainMeasured);
}

// TIM3's update requests DMA1 channel 3, which writes eight duties into CCR1
// one update at a time: PA6's high stretches step through them.
TEST(TimerDmaImage, StepsPa6ThroughTheDutiesTheUpdateDmaWrites)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("timer_dma")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(board.console(), "timer dma: 0 left, CCR1 800\n");
    const std::vector<Time> high =
        stretches(velquarin_model_test::edgesOf(board.signals(), signalNamed(board.signals(), "PA6")), true);
    std::vector<Time> expected;
    for (unsigned duty = 100; duty <= 800; duty += 100) {
        expected.push_back(fromMicroseconds(duty));
    }
    // Before them, a glitch: PA6 switched to the timer before CC1E was set.
    ASSERT_GE(high.size(), expected.size());
    EXPECT_EQ(std::vector<Time>(high.end() - static_cast<long>(expected.size()), high.end()), expected);
    EXPECT_EQ(board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
}

TEST(TimerDmaImage, TheCommandPrintsTheSequencesEnd)
{
    const velquarin_test::Result r = velquarin_test::runTool(velquarin_test::testImagePath("timer_dma"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "timer dma: 0 left, CCR1 800\n");
}

}  // namespace
