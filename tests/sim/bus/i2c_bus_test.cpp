// The two wires with their pull-ups: a line is low while any driver pulls it,
// listeners see each change of the resolved levels in order, and a drive made
// by a listener during a notification follows after every listener has seen
// the change that caused it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bus/i2c_bus.h"

namespace {

using sim::I2cBus;

TEST(I2cBus, LineIsTheWiredAndOfItsDrivers)
{
    I2cBus bus;
    const I2cBus::DriverId a = bus.addDriver("a");
    const I2cBus::DriverId b = bus.addDriver("b");
    bus.drive(a, I2cBus::Line::Sda, true);
    bus.drive(b, I2cBus::Line::Sda, true);
    EXPECT_FALSE(bus.sda());
    EXPECT_EQ(bus.pullingLow(I2cBus::Line::Sda), (std::vector<std::string>{"a", "b"}));
    bus.release(a, I2cBus::Line::Sda);
    EXPECT_FALSE(bus.sda());
    bus.release(b, I2cBus::Line::Sda);
    EXPECT_TRUE(bus.sda());
    EXPECT_TRUE(bus.scl());
}

TEST(I2cBus, ListenersSeeOnlyChangesAndDrivesFromListenersComeAfter)
{
    I2cBus bus;
    const I2cBus::DriverId master = bus.addDriver("master");
    const I2cBus::DriverId device = bus.addDriver("device");
    std::vector<std::string> seen;
    const auto describe = [](const I2cBus::Levels& l) {
        return std::string(l.scl ? "H" : "L") + (l.sda ? "H" : "L");
    };
    // The device answers SCL falling by pulling SDA; the second listener
    // must still see the SCL change first.
    bus.addListener([&](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        if (before.scl && !after.scl) {
            bus.drive(device, I2cBus::Line::Sda, true);
        }
    });
    bus.addListener([&](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        seen.push_back(describe(before) + ">" + describe(after));
    });

    bus.drive(master, I2cBus::Line::Scl, true);
    bus.drive(master, I2cBus::Line::Scl, true);  // no change, no notification
    bus.drive(master, I2cBus::Line::Sda, true);  // already low through the device
    EXPECT_EQ(seen, (std::vector<std::string>{"HH>LH", "LH>LL"}));
}

}  // namespace
