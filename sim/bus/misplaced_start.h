// A glitch source on the bus: during the first byte after a START, in the high
// phase of the first bit sent as 1, it pulls SDA low (a START where none may
// be) and lets go once SCL is low again.
#pragma once

#include "sim/bus/i2c_bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class MisplacedStart {
public:
    MisplacedStart(I2cBus& bus, Scheduler& scheduler);

private:
    enum class Phase { WaitStart, WaitOneBit, Pulling, Done };

    void linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after);

    I2cBus& bus_;
    I2cBus::DriverId driver_;
    Timer pullTimer_;
    Timer releaseTimer_;
    Phase phase_ = Phase::WaitStart;
};

}  // namespace sim
