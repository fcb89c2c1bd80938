#include "sim/bus/competing_master.h"

namespace sim {

CompetingMaster::CompetingMaster(I2cBus& bus, Scheduler& scheduler, Time halfPeriod)
    : CompetingMaster(bus, scheduler, halfPeriod, Settings{})
{
}

CompetingMaster::CompetingMaster(I2cBus& bus, Scheduler& scheduler, Time halfPeriod, Settings settings)
    : bus_(bus),
      driver_(bus.addDriver("competing master")),
      halfPeriod_(halfPeriod),
      settings_(settings),
      stepTimer_(scheduler, [this] { step(); }),
      sdaTimer_(scheduler, [this] { bus_.drive(driver_, I2cBus::Line::Sda, pendingSdaLow_); })
{
    bus.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) { linesChanged(before, after); });
}

void CompetingMaster::linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after)
{
    if (phase_ == Phase::Waiting && before.scl && after.scl && before.sda && !after.sda &&
        startsSeen_++ == settings_.start) {
        // It had decided to start at the same moment: its START joins the other one.
        phase_ = Phase::Start;
        bus_.drive(driver_, I2cBus::Line::Sda, true);
        stepTimer_.scheduleIn(halfPeriod_);
        return;
    }
    if (!before.scl && after.scl) {
        if (phase_ == Phase::BitRise) {
            enterHigh();
        } else if (phase_ == Phase::StopRise) {
            phase_ = Phase::StopHigh;
            stepTimer_.scheduleIn(halfPeriod_);
        }
    } else if (before.scl && !after.scl && phase_ == Phase::BitHigh) {
        // The other master's clock went low first: follow it.
        stepTimer_.cancel();
        bus_.drive(driver_, I2cBus::Line::Scl, true);
        endBit();
    }
}

void CompetingMaster::step()
{
    switch (phase_) {
    case Phase::Start:
        bus_.drive(driver_, I2cBus::Line::Scl, true);
        bit_ = 0;
        enterBitLow();
        break;
    case Phase::BitLow:
        phase_ = Phase::BitRise;
        bus_.release(driver_, I2cBus::Line::Scl);
        break;
    case Phase::BitHigh:
        // Its own falling edge: leave BitHigh first, or the bus listener would
        // take it for the other master's and count the bit twice.
        phase_ = Phase::BitLow;
        bus_.drive(driver_, I2cBus::Line::Scl, true);
        endBit();
        break;
    case Phase::StopLow:
        phase_ = Phase::StopRise;
        bus_.release(driver_, I2cBus::Line::Scl);
        break;
    case Phase::StopHigh:
        phase_ = Phase::Done;
        bus_.release(driver_, I2cBus::Line::Sda);
        break;
    default: break;
    }
}

void CompetingMaster::enterBitLow()
{
    phase_ = Phase::BitLow;
    // Address bits MSB first, then SDA released for the acknowledge.
    pendingSdaLow_ = bit_ < 8 && ((settings_.addressByte >> (7 - bit_)) & 1) == 0;
    sdaTimer_.scheduleIn(halfPeriod_ / 4);
    stepTimer_.scheduleIn(halfPeriod_);
}

void CompetingMaster::enterHigh()
{
    if (bit_ < 8 && !pendingSdaLow_ && !bus_.sda()) {
        // It sent 1 (SDA released) and reads 0: arbitration lost. Its clock
        // is released too, so it simply leaves the bus.
        phase_ = Phase::Done;
        return;
    }
    phase_ = Phase::BitHigh;
    stepTimer_.scheduleIn(halfPeriod_);
}

// No device answers 0x48: after the acknowledge clock it stops.
void CompetingMaster::endBit()
{
    bit_++;
    if (bit_ < 9) {
        enterBitLow();
        return;
    }
    phase_ = Phase::StopLow;
    pendingSdaLow_ = true;
    sdaTimer_.scheduleIn(halfPeriod_ / 4);
    stepTimer_.scheduleIn(halfPeriod_);
}

}  // namespace sim
