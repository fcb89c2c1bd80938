// The competing master on a bus with the device port: once a START appears
// it joins it, clocks out its whole address byte (0x48, write) at its own
// rate, finds no device and ends with a STOP; against another master it
// withdraws at the first bit it sends as 1 and reads as 0.
#include <gtest/gtest.h>

#include <vector>

#include "sim/bus/competing_master.h"
#include "sim/bus/i2c_bus.h"
#include "sim/bus/i2c_device_port.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::I2cBus;
using sim::Time;
using velquarin_model_test::address;
using velquarin_model_test::start;
using velquarin_model_test::stop;

constexpr Time kHalfPeriod = sim::fromMicroseconds(100);

TEST(CompetingMaster, AloneOnTheBusItSendsNineClocksThenStops)
{
    velquarin_model_test::ModelRig rig;
    I2cBus bus;
    sim::I2cDevicePort port(bus, rig.scheduler);
    sim::CompetingMaster other(bus, rig.scheduler, kHalfPeriod);
    int clocks = 0;  // SCL rising edges
    bus.addListener([&](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        clocks += !before.scl && after.scl ? 1 : 0;
    });

    // A START by someone else, who then lets go of SDA for the bus.
    const I2cBus::DriverId trigger = bus.addDriver("trigger");
    bus.drive(trigger, I2cBus::Line::Sda, true);
    bus.release(trigger, I2cBus::Line::Sda);
    rig.runFor(sim::fromMilliseconds(5));

    EXPECT_TRUE(other.finished());
    EXPECT_EQ(clocks, 10) << "nine clock pulses, then SCL up for the STOP";
    EXPECT_EQ(port.records(), (std::vector<sim::I2cRecord>{start(), address(0x48 << 1, false), stop()}));
    EXPECT_TRUE(bus.scl());
    EXPECT_TRUE(bus.sda());
}

TEST(CompetingMaster, TheOneSendingOneWhereTheOtherSendsZeroWithdraws)
{
    velquarin_model_test::ModelRig rig;
    I2cBus bus;
    sim::I2cDevicePort port(bus, rig.scheduler);
    // 0x90 (1001 0000) and 0xA0 (1010 0000) first differ in bit 5, where 0xA0 sends 1.
    sim::CompetingMaster winner(bus, rig.scheduler, kHalfPeriod, {0x90, 0});
    sim::CompetingMaster loser(bus, rig.scheduler, kHalfPeriod, {0xA0, 0});
    sim::CompetingMaster later(bus, rig.scheduler, kHalfPeriod, {0x00, 1});

    const I2cBus::DriverId trigger = bus.addDriver("trigger");
    bus.drive(trigger, I2cBus::Line::Sda, true);
    bus.release(trigger, I2cBus::Line::Sda);
    rig.runFor(sim::fromMicroseconds(550));
    EXPECT_FALSE(loser.finished()) << "the first two bits agree";
    rig.runFor(sim::fromMicroseconds(100));
    EXPECT_TRUE(loser.finished()) << "withdrew as SCL rose for the third bit";
    EXPECT_FALSE(winner.finished());
    rig.runFor(sim::fromMilliseconds(5));

    EXPECT_TRUE(winner.finished());
    EXPECT_FALSE(later.finished()) << "it waits for the second START, which never came";
    EXPECT_EQ(port.records(), (std::vector<sim::I2cRecord>{start(), address(0x90, false), stop()}));
    EXPECT_TRUE(bus.scl());
    EXPECT_TRUE(bus.sda());
}

}  // namespace
