// Backup registers (RM0008 §6 "BKP"): ten 16-bit data registers in the
// backup domain, kept across a system reset and the watchdog's, cleared only
// by a power-on or a backup domain reset (RCC_BDCR.BDRST), and written only
// while PWR_CR's DBP is set. The tamper pin and the RTC calibration output
// are not modelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class BackupRegisters : public Peripheral {
public:
    BackupRegisters(ModelContext& context, const Block& row, Rcc& rcc);

    // A system reset, and BKPRST, which resets only the interface: the data stays.
    void reset() override {}
    void powerOnReset() override { Peripheral::reset(); }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    const Rcc& rcc_;
};

}  // namespace sim
