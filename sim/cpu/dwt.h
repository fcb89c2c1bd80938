// The data watchpoint and trace unit's cycle counter (ARMv7-M C1.8): CYCCNT
// counts processor clock cycles while DEMCR.TRCENA and DWT_CTRL.CYCCNTENA are
// both set. The core charges each instruction its cycles at HCLK (cpu.h:
// the instruction timing, flash wait states, bus accesses, exception entry
// and return), so the count follows from the board time; asleep, the clock
// runs on and so does the count.
// DEMCR lives in the debug block of the system control space; the board
// routes it here. Both belong to the debug domain: a system reset (SYSRESETREQ)
// leaves them alone, only power-on clears them. The comparators, the other
// profiling counters and the trace features are not modelled.
#pragma once

#include "sim/core/peripheral.h"
#include "sim/core/time_counter.h"

namespace sim {

class Dwt : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0001000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kDemcrAddress = 0xE000EDFC;

    explicit Dwt(ModelContext& context);

    void reset() override;
    void setHclkPeriod(Time period);
    uint32_t cycleCount() const;

    uint32_t readDemcr() const { return demcr_; }
    void writeDemcr(uint32_t value, uint32_t laneMask);

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    bool counting() const;
    void restart(uint32_t count);

    uint32_t demcr_ = 0;
    Time hclkPeriod_ = 0;
    TimeCounter count_;
};

}  // namespace sim
