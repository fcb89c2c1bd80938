// System control block of the Cortex-M3 r1p1 (PM0056 §4.4): CPUID, the
// interrupt control and state register, the vector table offset, AIRCR with
// the priority grouping, CCR with STKALIGN, the system handler priorities and
// the fault status registers the board fills when it raises a fault.
#pragma once

#include <functional>
#include <optional>

#include "sim/core/peripheral.h"
#include "sim/cpu/nvic.h"

namespace sim {

class Scb : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000ED00;  // CPUID; offsets count from here (PM0056 §4.4)
    static constexpr uint32_t kCpuid = 0x411FC231;  // Cortex-M3 r1p1

    // Configurable fault status bits (CFSR, which the table keeps as one field).
    static constexpr uint32_t kIaccViol = 1u << 0;
    static constexpr uint32_t kIbusErr = 1u << 8;
    static constexpr uint32_t kPreciseErr = 1u << 9;
    static constexpr uint32_t kBfarValid = 1u << 15;
    static constexpr uint32_t kUndefInstr = 1u << 16;
    static constexpr uint32_t kInvState = 1u << 17;
    static constexpr uint32_t kInvPc = 1u << 18;

    Scb(ModelContext& context, Nvic& nvic);

    // AIRCR.SYSRESETREQ written with its key.
    void onSystemResetRequest(std::function<void()> request) { systemResetRequest_ = std::move(request); }

    uint32_t vtor() const;
    bool stackAlign8() const;
    bool sleepOnExit() const;
    // A fault's status; `escalated` when it is taken as HardFault (HFSR.FORCED).
    void recordFault(uint32_t cfsrBits, std::optional<uint32_t> busFaultAddress, bool escalated);

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Nvic& nvic_;
    std::function<void()> systemResetRequest_;
};

}  // namespace sim
