// External interrupt/event controller (RM0008 "EXTI"): mask, software trigger
// and pending registers for lines 0..18, and the interrupt request of each
// line group (lines 0..4 have requests of their own, 5..9 and 10..15 share
// one each, 16..18 are PVD, RTC alarm and USB wakeup). Edge detection on the
// GPIO pins is not modelled: lines become pending by software trigger only.
#pragma once

#include <array>

#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"

namespace sim {

class Exti : public Peripheral {
public:
    // The lines behind each interrupt request, in the order of the chip
    // table's EXTI row: EXTI0..4, EXTI9_5, EXTI15_10, PVD, RTCAlarm, USBWakeup.
    static constexpr std::array<uint32_t, 10> kGroups = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4,
                                                         0x3E0u,  0xFC00u, 1u << 16, 1u << 17, 1u << 18};

    explicit Exti(ModelContext& context);

    void reset() override;
    InterruptLine& interrupt(size_t group) { return interrupts_[group]; }
    std::vector<InterruptLine*> interruptLines() override;
    // Lines become pending by software only: none rises by itself.
    bool interruptMayRise(size_t group) const override { return interrupts_[group].level(); }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void updateInterrupts();

    std::array<InterruptLine, kGroups.size()> interrupts_;
};

}  // namespace sim
