// The breakpoints and watchpoints one debugger inserted into the core, kept so
// that they leave with it: a debugger that detaches or dies must not leave
// the board stopping where nobody waits for it.
//
// Optionally as few as the Cortex-M3 has, for rehearsing work with a probe:
// the flash patch and breakpoint unit (FPB) has six instruction comparators,
// which match only in the code region below 0x20000000, so a breakpoint
// there takes one whether GDB asks for a software or a hardware one (a probe
// cannot write a breakpoint instruction into flash); one in SRAM is a
// software breakpoint and costs none, unless GDB asks for a hardware one,
// which the FPB cannot place there. The DWT has four comparators, each
// watching an aligned range of a power-of-two size (ARMv7-M ARM C1.8, C1.11).
// Without limits any number of either, of any range.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/cpu/cpu.h"

namespace sim::gdb {

class DebugPoints {
public:
    struct Limits {
        std::optional<unsigned> breakpoints;  // FPB instruction comparators
        std::optional<unsigned> watchpoints;  // DWT comparators
    };

    DebugPoints(Cpu& cpu, Limits limits) : cpu_(cpu), limits_(limits) {}
    ~DebugPoints() { removeAll(); }
    DebugPoints(const DebugPoints&) = delete;
    DebugPoints& operator=(const DebugPoints&) = delete;

    // False when no comparator is left for it, or the unit cannot make it.
    bool insertBreakpoint(uint32_t address, bool hardware);
    // False when this debugger inserted no such breakpoint.
    bool removeBreakpoint(uint32_t address, bool hardware);
    // False when no comparator is left, the range cannot be watched, or
    // (removing) this debugger inserted no such watchpoint.
    bool insertWatchpoint(uint32_t address, uint32_t length, Cpu::WatchKind kind);
    bool removeWatchpoint(uint32_t address, uint32_t length, Cpu::WatchKind kind);

    // Everything this debugger inserted leaves the core.
    void removeAll();

private:
    struct Breakpoint {
        uint32_t address;
        bool hardware;
    };
    struct Watchpoint {
        uint32_t address;
        uint32_t length;
        Cpu::WatchKind kind;
    };

    static bool inCodeRegion(uint32_t address) { return address < 0x20000000; }
    bool takesComparator(const Breakpoint& b) const { return limits_.breakpoints && inCodeRegion(b.address); }
    size_t comparatorsInUse() const;

    Cpu& cpu_;
    Limits limits_;
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
};

}  // namespace sim::gdb
