// Alternate-function I/O (RM0008 §9.4 "AFIO registers"): the remapping of
// blocks' signals to other pins (AFIO_MAPR: USART1, USART3, I2C1, TIM2,
// TIM3) and the port selection of the EXTI lines (AFIO_EXTICRx: which port's
// pin n drives EXTI line n). Which pins a remap value stands for is the chip's
// table of remaps (sim/chip/pin_remap.h); the AFIO holds the values and tells
// of their changes. Remaps onto pins this package lacks (USART2's and TIM4's
// on port D) are reported as unmodelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"

namespace sim {

class Afio : public Peripheral {
public:
    Afio(ModelContext& context, const Block& row);

    void reset() override;

    // The port (0 = A, 1 = B, ...) whose pin `line` drives EXTI line `line` (0..15).
    unsigned extiPort(unsigned line) const;
    // The block's remap field in AFIO_MAPR, or null for a block that has none:
    // found once by name, then read as often as the pins are driven.
    static const FieldSpec* remapField(const char* block);
    // The field's value now; 0 for none.
    uint32_t remap(const FieldSpec* field) const { return field != nullptr ? regs_.value(*field) : 0; }
    // Called after every write of AFIO_MAPR and every reset; every listener is kept.
    void onRemap(Notifier<>::Listener listener) { remapped_.connect(std::move(listener)); }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Notifier<> remapped_;
};

}  // namespace sim
