// The two wires of an I2C bus with their pull-ups. Every participant (the
// MCU's pins, devices, injected faults) is a driver that pulls a line low or
// releases it; a line is high only while no driver pulls it low. Listeners
// see every change of the resolved levels, in the order the changes happen.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class I2cBus {
public:
    enum class Line { Scl, Sda };
    using DriverId = size_t;

    struct Levels {
        bool scl = true;
        bool sda = true;
    };
    using Listener = std::function<void(const Levels& before, const Levels& after)>;

    DriverId addDriver(std::string name);
    void drive(DriverId driver, Line line, bool low);
    void release(DriverId driver, Line line) { drive(driver, line, false); }

    void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

    Levels levels() const { return levels_; }
    bool scl() const { return levels_.scl; }
    bool sda() const { return levels_.sda; }
    // The drivers pulling a line low now, by name (for fault reports).
    std::vector<std::string> pullingLow(Line line) const;

private:
    struct Driver {
        std::string name;
        bool sclLow = false;
        bool sdaLow = false;
    };
    struct Change {
        DriverId driver;
        Line line;
        bool low;
    };

    void apply(const Change& change);

    std::vector<Driver> drivers_;
    std::vector<Listener> listeners_;
    Levels levels_;
    std::deque<Change> queued_;
    bool notifying_ = false;
};

}  // namespace sim
