// A line glitch on a bus clocked by a test driver: it counts the chosen SCL
// edges from power-up, waits its delay after the n-th, pulls its line for its
// hold time (or for good) and never fires again.
#include "sim/bus/line_glitch.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/model_rig.h"

namespace {

using sim::I2cBus;
using sim::Time;

constexpr Time kHalfPeriod = sim::fromMicroseconds(100);

struct GlitchCase {
    const char* name;
    sim::LineGlitch::Settings settings;
    // When the line was seen to fall and to rise again (kNever: it stayed low), in microseconds.
    Time fallUs;
    Time riseUs;
};

const GlitchCase kGlitchCases[] = {
    {"SdaPulledAtTheSecondFallingEdge", {I2cBus::Line::Sda, false, 2, sim::fromMicroseconds(10), sim::fromMicroseconds(30)}, 310, 340},
    {"SdaHeldForGoodAtTheThirdRisingEdge", {I2cBus::Line::Sda, true, 3, 0, sim::kNever}, 600, sim::kNever},
    {"SclHeldAtTheFirstFallingEdge", {I2cBus::Line::Scl, false, 1, sim::fromMicroseconds(20), sim::fromMicroseconds(500)}, 120, 620},
    {"EdgeThatNeverComes", {I2cBus::Line::Sda, false, 50, 0, sim::fromMicroseconds(1)}, sim::kNever, sim::kNever},
};

class LineGlitchTest : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(LineGlitchTest, PullsItsLineOnceAtItsEdge)
{
    velquarin_model_test::ModelRig rig;
    I2cBus bus;
    const GlitchCase& c = GetParam();
    sim::LineGlitch glitch(bus, rig.scheduler, c.settings);
    const I2cBus::Line line = c.settings.line;
    std::vector<Time> changes;  // of the glitched line, while the clock driver leaves it alone
    bus.addListener([&](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        const bool was = line == I2cBus::Line::Scl ? before.scl : before.sda;
        const bool is = line == I2cBus::Line::Scl ? after.scl : after.sda;
        if (was != is && (line == I2cBus::Line::Sda || rig.scheduler.now() % kHalfPeriod != 0)) {
            changes.push_back(sim::toNanoseconds(rig.scheduler.now()) / 1000);
        }
    });
    // A clock of ten periods: SCL falls at 100, 300, 500 ... us and rises at 200, 400 ... us.
    const I2cBus::DriverId clock = bus.addDriver("clock");
    for (int half = 1; half <= 20; half++) {
        rig.runFor(kHalfPeriod);
        bus.drive(clock, I2cBus::Line::Scl, half % 2 == 1);
    }
    rig.runFor(sim::fromMilliseconds(1));

    std::vector<Time> expected;
    for (Time t : {c.fallUs, c.riseUs}) {
        if (t != sim::kNever) {
            expected.push_back(t);
        }
    }
    if (line == I2cBus::Line::Scl) {
        // While the glitch holds SCL, the clock's own edges do not show: only the release does.
        expected = {c.riseUs};
    }
    EXPECT_EQ(changes, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LineGlitchTest, ::testing::ValuesIn(kGlitchCases),
                         [](const ::testing::TestParamInfo<GlitchCase>& param) { return std::string(param.param.name); });

}  // namespace
