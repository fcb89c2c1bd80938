#include "sim/bus/misplaced_start.h"

namespace sim {

namespace {

// Into the high phase, so that the bit has been sampled and the edge falls
// well inside the byte.
constexpr Time kIntoHighPhase = fromMicroseconds(20);
constexpr Time kAfterClockFalls = fromMicroseconds(5);

}  // namespace

MisplacedStart::MisplacedStart(I2cBus& bus, Scheduler& scheduler)
    : bus_(bus),
      driver_(bus.addDriver("misplaced START")),
      pullTimer_(scheduler,
                 [this] {
                     if (bus_.scl() && bus_.sda()) {
                         phase_ = Phase::Pulling;
                         bus_.drive(driver_, I2cBus::Line::Sda, true);
                     }
                 }),
      releaseTimer_(scheduler, [this] {
          phase_ = Phase::Done;
          bus_.release(driver_, I2cBus::Line::Sda);
      })
{
    bus.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) { linesChanged(before, after); });
}

void MisplacedStart::linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after)
{
    switch (phase_) {
    case Phase::WaitStart:
        if (before.scl && after.scl && before.sda && !after.sda) {
            phase_ = Phase::WaitOneBit;
        }
        break;
    case Phase::WaitOneBit:
        if (!before.scl && after.scl && after.sda) {
            pullTimer_.scheduleIn(kIntoHighPhase);
        }
        break;
    case Phase::Pulling:
        if (before.scl && !after.scl && !releaseTimer_.pending()) {
            releaseTimer_.scheduleIn(kAfterClockFalls);
        }
        break;
    case Phase::Done: break;
    }
}

}  // namespace sim
