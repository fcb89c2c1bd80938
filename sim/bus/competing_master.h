// A second master on the bus that starts at the same moment as the board's
// (at its first START, or a later one) and sends an address byte of its own
// (by default 0x48, writing). Both drive the bus clock (wired-AND
// synchronises them); at the first bit where the address bytes differ, the
// master that sends 1 and reads 0 loses the arbitration and lets go of the
// bus. Against 0x48 that is the board's, at bit 6. The winner finishes its
// address byte, ignores the acknowledge and ends with a STOP.
#pragma once

#include <cstdint>

#include "sim/bus/i2c_bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class CompetingMaster {
public:
    static constexpr uint8_t kAddressByte = 0x48 << 1;

    struct Settings {
        uint8_t addressByte = kAddressByte;
        unsigned start = 0;  // joins the START with this index (0 = the first on the bus)
    };

    CompetingMaster(I2cBus& bus, Scheduler& scheduler, Time halfPeriod);
    CompetingMaster(I2cBus& bus, Scheduler& scheduler, Time halfPeriod, Settings settings);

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
    Settings settings_;
    unsigned startsSeen_ = 0;
    Timer stepTimer_;
    Timer sdaTimer_;
    bool pendingSdaLow_ = false;
    Phase phase_ = Phase::Waiting;
    unsigned bit_ = 0;
};

}  // namespace sim
