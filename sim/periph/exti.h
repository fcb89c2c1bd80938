// External interrupt/event controller (RM0008 §10.2 "EXTI"): lines 0..18,
// each with a rising and a falling edge trigger, an interrupt mask, an event
// mask, a software trigger and a pending bit. Lines 0..15 follow the GPIO pin
// of that number on the port AFIO_EXTICRx selects (the chip wires them,
// chip.h); 16..18 are PVD, RTC alarm and USB wakeup. Each line group has its
// interrupt request (lines 0..4 one each, 5..9 and 10..15 one per group), and
// an edge on a line whose event mask is set wakes a core waiting in WFE.
#pragma once

#include <array>

#include "sim/core/block.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"

namespace sim {

class Exti : public Peripheral {
public:
    static constexpr unsigned kLines = 19;
    // The lines behind each interrupt request, in the order of the chip
    // table's EXTI row: EXTI0..4, EXTI9_5, EXTI15_10, PVD, RTCAlarm, USBWakeup.
    static constexpr std::array<uint32_t, 10> kGroups = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4,
                                                         0x3E0u,  0xFC00u, 1u << 16, 1u << 17, 1u << 18};

    Exti(ModelContext& context, const Block& row);

    void reset() override;
    InterruptLine& interrupt(size_t group) { return interrupts_[group]; }
    std::vector<InterruptLine*> interruptLines() override;
    // A pending line, or one armed with an edge trigger and unmasked: its
    // input comes from outside the chip, whose next edge the model cannot know.
    bool interruptMayRise(size_t group) const override;

    // The input of `line` changed level (a pin, or the RTC alarm).
    void lineChanged(unsigned line, bool level);
    // An event for the core (RM0008 §10.2.3): an edge or a software trigger
    // on a line whose event mask is set. Every listener is kept.
    void onEvent(Notifier<>::Listener listener) { event_.connect(std::move(listener)); }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void trigger(uint32_t lines);
    void updateInterrupts();

    std::array<InterruptLine, kGroups.size()> interrupts_;
    Notifier<> event_;
};

}  // namespace sim
