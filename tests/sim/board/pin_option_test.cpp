// The command line's words for the circuits on the pins: a pin by name, the
// levels set over time, a voltage; what is not understood is refused with
// a message, never taken for something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/pin_option.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::fromMicroseconds;
using sim::fromMilliseconds;

struct ScheduleCase {
    const char* name;
    const char* text;
    bool accepted;
    char port;
    unsigned number;
    std::vector<sim::PinLevelChange> changes;
};

class PinScheduleOption : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(PinScheduleOption, ReadsOrRefuses)
{
    const ScheduleCase& c = GetParam();
    const sim::StatusOr<sim::PinSchedule> parsed = sim::parsePinSchedule(c.text);
    ASSERT_EQ(parsed.isOk(), c.accepted) << parsed.message();
    if (!c.accepted) {
        EXPECT_FALSE(parsed.message().empty());
        return;
    }
    EXPECT_EQ(parsed->pin.port, c.port);
    EXPECT_EQ(parsed->pin.number, c.number);
    ASSERT_EQ(parsed->changes.size(), c.changes.size());
    for (size_t i = 0; i < c.changes.size(); i++) {
        EXPECT_EQ(parsed->changes[i].at, c.changes[i].at) << i;
        EXPECT_EQ(parsed->changes[i].level, c.changes[i].level) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PinScheduleOption,
    ::testing::Values(
        ScheduleCase{"OneChange", "PA0=1@5", true, 'A', 0, {{fromMilliseconds(5), true}}},
        ScheduleCase{"SeveralWithDecimals", "PC15=1@0,0@2.5,1@2.500001", true, 'C', 15,
                     {{0, true}, {fromMicroseconds(2500), false}, {sim::fromNanoseconds(2'500'001), true}}},
        ScheduleCase{"PortD", "PD0=1@5", false, 0, 0, {}},
        ScheduleCase{"Pin16", "PA16=1@5", false, 0, 0, {}},
        ScheduleCase{"LeadingZero", "PA01=1@5", false, 0, 0, {}},
        ScheduleCase{"NoLevels", "PA0", false, 0, 0, {}},
        ScheduleCase{"LevelTwo", "PA0=2@5", false, 0, 0, {}},
        ScheduleCase{"NoTime", "PA0=1@", false, 0, 0, {}},
        ScheduleCase{"SevenDecimals", "PA0=1@1.0000001", false, 0, 0, {}},
        ScheduleCase{"NegativeTime", "PA0=1@-1", false, 0, 0, {}},
        ScheduleCase{"TimesNotRising", "PA0=1@5,0@5", false, 0, 0, {}},
        ScheduleCase{"TrailingComma", "PA0=1@5,", false, 0, 0, {}}),
    velquarin_model_test::CaseName{});

struct VoltageCase {
    const char* name;
    const char* text;
    bool accepted;
    double volts;
};

class PinVoltageOption : public ::testing::TestWithParam<VoltageCase> {};

TEST_P(PinVoltageOption, ReadsOrRefuses)
{
    const VoltageCase& c = GetParam();
    const sim::StatusOr<sim::PinVoltage> parsed = sim::parsePinVoltage(c.text);
    ASSERT_EQ(parsed.isOk(), c.accepted) << parsed.message();
    if (c.accepted) {
        EXPECT_DOUBLE_EQ(parsed->volts, c.volts);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, PinVoltageOption,
                         ::testing::Values(VoltageCase{"Half", "PA0=1.65", true, 1.65},
                                           VoltageCase{"Supply", "PB1=3.3", true, 3.3},
                                           VoltageCase{"Zero", "PA7=0", true, 0.0},
                                           VoltageCase{"AboveSupply", "PA0=3.31", false, 0},
                                           VoltageCase{"Negative", "PA0=-1", false, 0},
                                           VoltageCase{"NotANumber", "PA0=1.6.5", false, 0},
                                           VoltageCase{"Empty", "PA0=", false, 0},
                                           VoltageCase{"Exponent", "PA0=1e0", false, 0}),
                         velquarin_model_test::CaseName{});

}  // namespace
