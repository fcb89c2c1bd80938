// External interrupt/event controller (RM0008 "EXTI"): mask, software trigger
// and pending registers for lines 0..18, and the interrupt request of each
// line group (lines 0..4 have IRQs 6..10 of their own). Edge detection on the
// GPIO pins is not modelled: lines become pending by software trigger only.
#pragma once

#include <array>

#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"

namespace sim {

class Exti : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40010400;

    struct Group {
        uint32_t lines;  // mask of the EXTI lines sharing the request
        unsigned irq;
    };
    static constexpr std::array<Group, 10> kGroups = {{{1u << 0, 6},
                                                      {1u << 1, 7},
                                                      {1u << 2, 8},
                                                      {1u << 3, 9},
                                                      {1u << 4, 10},
                                                      {0x3E0u, 23},
                                                      {0xFC00u, 40},
                                                      {1u << 16, 1},
                                                      {1u << 17, 41},
                                                      {1u << 18, 42}}};

    explicit Exti(ModelContext& context);

    void reset() override;
    InterruptLine& interrupt(size_t group) { return interrupts_[group]; }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void updateInterrupts();

    std::array<InterruptLine, kGroups.size()> interrupts_;
};

}  // namespace sim
