// Exception state of the Cortex-M3 and the NVIC registers that show it
// (ARMv7-M B3.4): for every exception its pending, active and enabled state
// and its priority; as many external interrupts as the chip's table gives
// (43 on the STM32F103), with 4 implemented priority bits.
// Peripheral requests are levels: while a line is high and its interrupt is
// not active, the interrupt is pending; a line still high when its handler
// returns makes it pending again. Arbitration follows the architecture: the
// group priority decides pre-emption, then the full priority, then the lowest
// exception number.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/peripheral.h"

namespace sim {

class Nvic : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E100;  // ISER0; offsets count from here (PM0056 §4.2)
    // The pending exceptions are kept as bits of one 64-bit word.
    static constexpr unsigned kMaxExceptions = 64;
    static constexpr int kThreadPriority = 256;  // below every configurable priority

    enum Exception : unsigned {
        Reset = 1,
        Nmi = 2,
        HardFault = 3,
        MemManage = 4,
        BusFault = 5,
        UsageFault = 6,
        SvCall = 11,
        DebugMonitor = 12,
        PendSv = 14,
        SysTick = 15,
        FirstIrq = 16,
    };

    // The core's priority masks (ARMv7-M B1.4.3): PRIMASK raises the execution
    // priority to 0, FAULTMASK to -1, a non-zero BASEPRI to its own group priority.
    struct Masks {
        bool primask = false;
        uint8_t basepri = 0;
        bool faultmask = false;
    };

    Nvic(ModelContext& context, unsigned irqCount);

    unsigned irqCount() const { return irqCount_; }
    unsigned exceptionCount() const { return FirstIrq + irqCount_; }

    void reset() override;

    // A peripheral's request line for IRQ n.
    void setIrqLine(unsigned irq, bool level);
    void setPending(unsigned exception);
    void clearPending(unsigned exception);

    // PRIGROUP from AIRCR, and the priority bytes of the configurable system exceptions.
    void setPriorityGroup(unsigned prigroup);
    unsigned priorityGroup() const { return prigroup_; }
    void setSystemPriority(unsigned exception, uint8_t priority);
    uint8_t systemPriority(unsigned exception) const { return priority_[exception]; }

    int priority(unsigned exception) const;
    int groupPriority(unsigned exception) const;
    // The running priority: Thread mode's, or the most urgent active
    // exception's group priority, raised by the masks.
    int executionPriority(const Masks& masks) const;
    // The exception that would be taken now, or 0.
    unsigned pendingToTake(const Masks& masks) const;
    // MemManage, BusFault and UsageFault are taken only when enabled in SHCSR.
    void setFaultEnabled(unsigned exception, bool enabled);
    // The most urgent pending enabled exception whatever the running priority, or 0.
    unsigned highestPending() const;

    void activate(unsigned exception);    // taken: active, no longer pending
    void deactivate(unsigned exception);  // returned from
    bool active(unsigned exception) const { return active_[exception]; }
    bool pending(unsigned exception) const { return ((pendingMask_ >> exception) & 1) != 0; }
    // When the exception last became pending (board time).
    Time pendedAt(unsigned exception) const { return pendedAt_[exception]; }
    bool enabled(unsigned exception) const;
    unsigned activeCount() const;
    // The exception whose handler runs now (the latest activated), or 0 in Thread mode.
    unsigned running() const { return activations_.empty() ? 0 : activations_.back(); }

    // Set whenever something that arbitration depends on changed.
    bool changed() const { return changed_; }
    void clearChanged() { changed_ = false; }

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void levelCheck(unsigned exception);
    void setPendingState(unsigned exception, bool pending);
    void markChanged() { changed_ = true; }

    unsigned irqCount_;
    uint64_t pendingMask_ = 0;  // bit n: exception n is pending
    std::array<bool, kMaxExceptions> active_{};
    std::array<bool, kMaxExceptions> enabled_{};  // IRQs and the configurable faults
    std::array<bool, kMaxExceptions> line_{};
    std::array<uint8_t, kMaxExceptions> priority_{};
    std::array<Time, kMaxExceptions> pendedAt_{};
    std::vector<unsigned> activations_;  // active exceptions, oldest first
    unsigned prigroup_ = 0;
    bool changed_ = false;
};

}  // namespace sim
