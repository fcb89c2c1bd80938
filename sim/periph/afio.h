// Alternate-function I/O (RM0008 "AFIO registers"): pin remapping and the port
// selection of the EXTI lines (AFIO_EXTICRx: which port's pin n drives EXTI
// line n). The board keeps the default mapping (I2C1 on PB6/PB7, USART1 on
// PA9/PA10); a remap is reported as unmodelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class Afio : public Peripheral {
public:
    Afio(ModelContext& context, const Block& row);

    // The port (0 = A, 1 = B, ...) whose pin `line` drives EXTI line `line` (0..15).
    unsigned extiPort(unsigned line) const;
};

}  // namespace sim
