// A misbehaving driver on the bus, fired once by the clock: at the n-th edge
// of SCL (rising or falling, counted from power-up) it waits a delay, then
// pulls one line low for a while (or for good) and lets go. On SCL this is a
// clock held at any bit, or a runt pulse; on SDA a held, pulsed or glitched
// data line, and, in SCL's high phase, a START followed by a STOP.
#pragma once

#include "sim/bus/i2c_bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class LineGlitch {
public:
    struct Settings {
        I2cBus::Line line = I2cBus::Line::Sda;
        bool risingEdge = false;  // which SCL edge is counted
        unsigned edge = 1;        // 1 = the first such edge
        Time delay = 0;           // after the edge
        Time hold = 0;            // kNever: the line is never let go
    };

    LineGlitch(I2cBus& bus, Scheduler& scheduler, Settings settings);

private:
    void linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after);

    I2cBus& bus_;
    I2cBus::DriverId driver_;
    Settings settings_;
    Timer pullTimer_;
    Timer releaseTimer_;
    unsigned edges_ = 0;
};

}  // namespace sim
