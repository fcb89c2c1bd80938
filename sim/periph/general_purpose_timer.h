// General-purpose timer (RM0008 "TIM2 to TIM5"), time base only: the counter
// clocked by TIMxCLK / (PSC + 1) (the timer clock of the bus its row names),
// counting up to ARR, the update event that reloads the prescaler (and ARR
// when preloaded) and sets UIF, UG forcing an update, and the update
// interrupt as the level UIF & UIE. Capture/compare, slave modes, down and
// centre-aligned counting are not modelled.
#pragma once

#include "sim/core/block.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"
#include "sim/core/time_counter.h"

namespace sim {

class Rcc;

class GeneralPurposeTimer : public Peripheral {
public:
    GeneralPurposeTimer(ModelContext& context, const Block& row, const Rcc& rcc);

    void reset() override;
    InterruptLine& interrupt() { return interrupt_; }
    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;
    uint32_t counter() const;

    // The timer clock changed: the counter goes on from where it is at the new rate.
    void clockChanged() override;

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Time countPeriod() const;
    Time lastCountStep() const;
    void restartCounting(uint32_t count);
    void scheduleOverflow();
    void overflow();
    void updateEvent(bool fromUg);
    void updateInterrupts();

    const Rcc& rcc_;
    Bus bus_;
    Timer overflowTimer_;
    InterruptLine interrupt_;
    bool running_ = false;
    TimeCounter count_;  // anchored at prescaler boundaries
    uint32_t activePrescaler_ = 0;  // the prescaler in use; PSC is its preload
    uint32_t activeReload_ = 0xFFFF;
};

}  // namespace sim
