// The SysTick timer of the Cortex-M3 (PM0056 §4.5): a 24-bit down-counter on
// HCLK (CLKSOURCE = 1) or on the external reference HCLK/8 (RM0008 §7.2).
// Counting from 1 to 0 sets COUNTFLAG (cleared by reading CSR or writing
// CVR) and, with TICKINT, pends the SysTick exception; the next tick reloads
// RVR. The counter is a function of time (time_counter.h): only the 1-to-0
// steps are events on the board's clock.
#pragma once

#include "sim/core/peripheral.h"
#include "sim/core/time_counter.h"
#include "sim/cpu/nvic.h"

namespace sim {

class SysTick : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E010;
    static constexpr uint32_t kSize = 0x10;
    // TENMS for a 9 MHz reference (72 MHz / 8): 1 ms is 9000 ticks (PM0056 §4.5.4).
    static constexpr uint32_t kCalib = 9000;

    SysTick(ModelContext& context, Nvic& nvic);

    void reset() override;
    // The HCLK period changed: the counter goes on from its value at the last tick.
    void setHclkPeriod(Time period);
    uint32_t current() const;
    // Counting with TICKINT: the exception will pend at the next 1-to-0 step.
    bool interruptMayCome() const;

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    bool counting() const;
    Time tickPeriod() const;
    Time phase() const;
    void restart(uint32_t count, Time sinceTick);
    void scheduleZero();
    void reachedZero();

    Nvic& nvic_;
    Timer zeroTimer_;
    Time hclkPeriod_ = 0;
    TimeCounter count_;
};

}  // namespace sim
