#include "sim/bus/line_glitch.h"

namespace sim {

LineGlitch::LineGlitch(I2cBus& bus, Scheduler& scheduler, Settings settings)
    : bus_(bus),
      driver_(bus.addDriver(settings.line == I2cBus::Line::Scl ? "SCL glitch" : "SDA glitch")),
      settings_(settings),
      pullTimer_(scheduler,
                 [this] {
                     bus_.drive(driver_, settings_.line, true);
                     if (settings_.hold != kNever) {
                         releaseTimer_.scheduleIn(settings_.hold);
                     }
                 }),
      releaseTimer_(scheduler, [this] { bus_.release(driver_, settings_.line); })
{
    bus.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) { linesChanged(before, after); });
}

void LineGlitch::linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after)
{
    if (before.scl == after.scl || after.scl != settings_.risingEdge || edges_ >= settings_.edge) {
        return;
    }
    if (++edges_ == settings_.edge) {
        pullTimer_.scheduleIn(settings_.delay);
    }
}

}  // namespace sim
