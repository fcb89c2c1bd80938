// A second master on the bus that starts at the same moment as the board's
// and addresses another device (0x48, writing). Both drive the bus clock
// (wired-AND synchronises them); the address bits differ at bit 6, where the
// board's master sends 1 and reads 0, so it loses the arbitration. The winner
// finishes its address byte, gets no acknowledge and ends with a STOP.
#pragma once

#include <cstdint>

#include "sim/bus/i2c_bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class CompetingMaster {
public:
    static constexpr uint8_t kAddressByte = 0x48 << 1;

    CompetingMaster(I2cBus& bus, Scheduler& scheduler, Time halfPeriod);

    bool finished() const { return phase_ == Phase::Done; }

private:
    enum class Phase { Waiting, Start, BitLow, BitRise, BitHigh, StopLow, StopRise, StopHigh, Done };

    void linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after);
    void step();
    void enterBitLow();
    void enterHigh();
    void endBit();

    I2cBus& bus_;
    I2cBus::DriverId driver_;
    Time halfPeriod_;
    Timer stepTimer_;
    Timer sdaTimer_;
    bool pendingSdaLow_ = false;
    Phase phase_ = Phase::Waiting;
    unsigned bit_ = 0;
};

}  // namespace sim
