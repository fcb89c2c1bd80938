// The Cortex-M3 exception model, which Unicorn lacks (ARMv7-M B1.5): whether a
// pending exception pre-empts the running code, entry with the 8-word frame,
// tail-chaining and return, and faults escalated to HardFault through the
// image's own vectors — or a lockup when a fault cannot be taken.
//
// It works on the core's registers and memory through the Cpu; each operation
// returns the cycles it took and, if the core locked up, why, and the Cpu
// charges the one and stops the run on the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/cpu/nvic.h"
#include "sim/cpu/scb.h"

namespace sim {

class Cpu;

class ExceptionModel {
public:
    static constexpr unsigned kEntryCycles = 12;
    static constexpr unsigned kExitCycles = 12;
    static constexpr unsigned kTailChainCycles = 6;

    struct Outcome {
        unsigned cycles = 0;
        std::string lockup;  // empty unless the core locked up; then the run ends with this message
        bool sleepOnExit = false;  // returned to Thread mode with SCR.SLEEPONEXIT set: the core sleeps
        bool lateArrival = false;  // a more urgent exception took over the entry under way
    };

    ExceptionModel(Cpu& cpu, Nvic& nvic, Scb& scb);
    ExceptionModel(const ExceptionModel&) = delete;
    ExceptionModel& operator=(const ExceptionModel&) = delete;

    // Core reset: no fault raised yet.
    void reset()
    {
        lastFault_.clear();
        entering_ = 0;
    }

    // Enters the pending exception that may pre-empt the running code, before
    // the instruction at `returnAddress`; false if there is none. Until the
    // entered handler's first instruction executes (entryCompleted), a more
    // urgent exception arriving late takes the entry over instead.
    bool takePending(uint32_t returnAddress, Outcome& outcome);
    void entryCompleted() { entering_ = 0; }
    // The branch to an EXC_RETURN value: the handler returns.
    Outcome exceptionReturn(uint32_t excReturn);
    // A fault the core detected (CFSR bits and a description for messages).
    Outcome fault(uint32_t cfsr, std::string what, uint32_t returnAddress, std::optional<uint32_t> busFaultAddress);
    // An SVC that could not be taken at once: HardFault.
    Outcome untakenSupervisorCall(std::string what, uint32_t returnAddress);
    // A BKPT with no debugger attached: HardFault.
    Outcome breakpointInstruction(std::string what, uint32_t returnAddress);

    // The exception whose handler runs (IPSR), 0 in Thread mode.
    unsigned current() const;
    // The latest fault raised, for the message when its handler gets stuck.
    const std::string& lastFault() const { return lastFault_; }
    // Counts changes of exception state and stacked frames: a changed count
    // means a polling loop may see something new.
    uint64_t changes() const { return changes_; }

    static const char* name(unsigned exception);

    // PRIMASK, BASEPRI and FAULTMASK as the core holds them.
    Nvic::Masks masks() const;

private:
    Outcome enter(unsigned exception, uint32_t returnAddress);
    void enter(unsigned exception, uint32_t returnAddress, Outcome& outcome);
    void lateArrival(unsigned exception, Outcome& outcome);
    void branchToHandler(unsigned exception, uint32_t vector, Outcome& outcome);

    Cpu& cpu_;
    Nvic& nvic_;
    Scb& scb_;
    std::string lastFault_;
    uint64_t changes_ = 0;
    unsigned entering_ = 0;  // the exception whose entry is under way, or 0
};

}  // namespace sim
