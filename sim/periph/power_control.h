// Power control (RM0008 §5.4 "PWR registers"): of its registers, the model
// gives DBP behaviour, the bit that opens the backup domain (RCC_BDCR, the
// RTC, the backup registers) to writes. Stop and Standby, the wake-up pin and
// the voltage detector are not modelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class PowerControl : public Peripheral {
public:
    PowerControl(ModelContext& context, const Block& row, Rcc& rcc);

    void reset() override;

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Rcc& rcc_;
};

}  // namespace sim
