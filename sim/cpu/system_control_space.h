// The system control space of the Cortex-M3 (ARMv7-M B3.2, 0xE000E000 to
// 0xE000EFFF) as one window of the private peripheral bus: SysTick, the NVIC
// (with STIR at 0xE000EF00), the SCB and DEMCR are modelled; the rest of the
// space (ICTR, ACTLR, the MPU, the other debug registers) reads 0 and is
// reported register by register when the firmware touches it.
#pragma once

#include <cstdint>

#include "sim/core/peripheral.h"
#include "sim/cpu/dwt.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/scb.h"
#include "sim/cpu/sys_tick.h"

namespace sim {

class SystemControlSpace : public BusTarget {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr uint32_t kSize = 0x1000;

    SystemControlSpace(Diagnostics& diagnostics, Nvic& nvic, Scb& scb, SysTick& sysTick, Dwt& dwt)
        : diagnostics_(diagnostics), nvic_(nvic), scb_(scb), sysTick_(sysTick), dwt_(dwt)
    {
    }

    uint32_t busRead(uint32_t offset, unsigned size) override;
    void busWrite(uint32_t offset, unsigned size, uint32_t value) override;
    uint32_t debuggerRead(uint32_t offset) const override;
    void debuggerWrite(uint32_t offset, unsigned size, uint32_t value) override;

private:
    // The model at an offset of the space, and the offset within it; none
    // for DEMCR and the unmodelled registers.
    struct Part {
        Peripheral* model;
        uint32_t offset;
    };
    Part partAt(uint32_t offset) const;
    void writeDemcr(uint32_t offset, unsigned size, uint32_t value);
    void unmodelled(uint32_t offset, const char* access);

    Diagnostics& diagnostics_;
    Nvic& nvic_;
    Scb& scb_;
    SysTick& sysTick_;
    Dwt& dwt_;
};

}  // namespace sim
