// Alternate-function I/O (RM0008 "AFIO registers"): pin remapping and the port
// selection of the EXTI lines. The board keeps the default mapping (I2C1 on
// PB6/PB7, USART1 on PA9/PA10); a remap is reported as unmodelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class Afio : public Peripheral {
public:
    Afio(ModelContext& context, const Block& row);
};

}  // namespace sim
