// Base of every memory-mapped model: a register block, mapped where the chip's
// table puts it. A bus master's accesses arrive here with their size; the
// block turns them into whole-register reads and writes with a byte-lane mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/diagnostics.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/register_file.h"
#include "sim/core/scheduler.h"

namespace sim {

// What every model shares: the clock's event queue, the place to report
// guest errors, and a counter of state changes made by register accesses
// (the CPU's idle detection must not skip past them).
struct ModelContext {
    Scheduler& scheduler;
    Diagnostics& diagnostics;
    uint64_t stateChanges = 0;
};

// What a window of the system bus reads and writes, at an offset in the
// window, with the access size in bytes. Every peripheral is one.
class BusTarget {
public:
    virtual ~BusTarget() = default;
    virtual uint32_t busRead(uint32_t offset, unsigned size) = 0;
    virtual void busWrite(uint32_t offset, unsigned size, uint32_t value) = 0;
    // What a debugger's probe shows: the word at a word-aligned offset as the
    // firmware would read it now, without the read's side effects (no flag
    // cleared, no clearing sequence armed, nothing popped, nothing reported).
    virtual uint32_t debuggerRead(uint32_t offset) const = 0;
    // A debugger's write: what the firmware's write does, without being
    // reported as the firmware's doing.
    virtual void debuggerWrite(uint32_t offset, unsigned size, uint32_t value) = 0;
};

class Peripheral : public BusTarget {
public:
    Peripheral(std::string name, std::vector<RegisterSpec> layout, ModelContext& context);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }

    uint32_t busRead(uint32_t offset, unsigned size) override;
    void busWrite(uint32_t offset, unsigned size, uint32_t value) override;
    // Registers whose value the model computes on a read (pin levels,
    // counters) override the debugger's view.
    uint32_t debuggerRead(uint32_t offset) const override { return regs_.get(offset); }
    void debuggerWrite(uint32_t offset, unsigned size, uint32_t value) override { busWrite(offset, size, value); }

    // Back to the reset state, as after a system reset or an RCC reset pulse.
    virtual void reset();
    // Back to the state of a chip just powered: what a system reset keeps
    // (the backup domain, the reset flags) goes too.
    virtual void powerOnReset() { reset(); }
    // The clock tree changed (the RCC's registers): a model that counts a
    // clock goes on at the new rate.
    virtual void clockChanged() {}

    // The block's interrupt requests, in the order its row in the chip's
    // table lists their NVIC inputs.
    virtual std::vector<InterruptLine*> interruptLines() { return {}; }
    // The block's DMA requests, in the order its row lists their DMA1 channels.
    virtual std::vector<DmaRequest*> dmaRequests() { return {}; }
    // Whether interrupt line `line` is high or may still rise without the
    // core doing anything (a counter running with its interrupt enabled, a
    // frame in flight with its interrupt enabled). When the core parks, a
    // run ends at once only if no enabled line can. A model that cannot
    // tell answers true.
    virtual bool interruptMayRise(size_t line) const
    {
        (void)line;
        return true;
    }

    // The registers as the model declares them, for a debugger's named view.
    std::vector<RegisterSpec> declaredRegisters() const { return regs_.declarations(); }

    // Hardware view of a register, for tests and for putting a model into a state.
    uint32_t peek(uint32_t offset) const { return regs_.get(offset); }
    void poke(uint32_t offset, uint32_t value) { regs_.set(offset, value); }

protected:
    virtual uint32_t readRegister(uint32_t offset);
    virtual void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask);

    // A register read that changed the model's state (a flag cleared, a
    // clearing sequence armed) or whose value depends on time.
    void noteReadSideEffect() { ++context_.stateChanges; }

    Scheduler& scheduler() { return context_.scheduler; }
    Time now() const { return context_.scheduler.now(); }
    Diagnostics& diagnostics() { return context_.diagnostics; }
    void guestError(const std::string& key, const std::string& message);

    RegisterFile regs_;

private:
    std::string name_;
    ModelContext& context_;
};

}  // namespace sim
