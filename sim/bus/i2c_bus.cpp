#include "sim/bus/i2c_bus.h"

#include <utility>

namespace sim {

I2cBus::DriverId I2cBus::addDriver(std::string name)
{
    drivers_.push_back(Driver{std::move(name)});
    return drivers_.size() - 1;
}

// A listener that drives a line while it is being told of a change gets its
// drive applied after every listener has seen the first change.
void I2cBus::drive(DriverId driver, Line line, bool low)
{
    queued_.push_back(Change{driver, line, low});
    if (notifying_) {
        return;
    }
    notifying_ = true;
    while (!queued_.empty()) {
        const Change change = queued_.front();
        queued_.pop_front();
        apply(change);
    }
    notifying_ = false;
}

void I2cBus::apply(const Change& change)
{
    Driver& driver = drivers_[change.driver];
    (change.line == Line::Scl ? driver.sclLow : driver.sdaLow) = change.low;

    Levels after;
    for (const Driver& d : drivers_) {
        after.scl = after.scl && !d.sclLow;
        after.sda = after.sda && !d.sdaLow;
    }
    if (after.scl == levels_.scl && after.sda == levels_.sda) {
        return;
    }
    const Levels before = levels_;
    levels_ = after;
    for (const Listener& listener : listeners_) {
        listener(before, after);
    }
}

std::vector<std::string> I2cBus::pullingLow(Line line) const
{
    std::vector<std::string> names;
    for (const Driver& d : drivers_) {
        if (line == Line::Scl ? d.sclLow : d.sdaLow) {
            names.push_back(d.name);
        }
    }
    return names;
}

}  // namespace sim
