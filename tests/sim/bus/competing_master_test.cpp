// The competing master alone on a bus with the device port: once a START
// appears it joins it, clocks out its whole address byte (0x48, write) at its
// own rate, finds no device and ends with a STOP.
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

}  // namespace
