#include "sim/gdb/debug_points.h"

#include <algorithm>

namespace sim::gdb {

size_t DebugPoints::comparatorsInUse() const
{
    return static_cast<size_t>(std::count_if(breakpoints_.begin(), breakpoints_.end(),
                                             [this](const Breakpoint& b) { return takesComparator(b); }));
}

bool DebugPoints::insertBreakpoint(uint32_t address, bool hardware)
{
    const Breakpoint b{address, hardware};
    if (limits_.breakpoints) {
        if (hardware && !inCodeRegion(address)) {
            return false;
        }
        if (takesComparator(b) && comparatorsInUse() >= *limits_.breakpoints) {
            return false;
        }
    }
    breakpoints_.push_back(b);
    cpu_.setBreakpoint(address, true);
    return true;
}

bool DebugPoints::removeBreakpoint(uint32_t address, bool hardware)
{
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) {
        return b.address == address && b.hardware == hardware;
    });
    if (found == breakpoints_.end()) {
        return false;
    }
    breakpoints_.erase(found);
    // GDB may have put a software and a hardware breakpoint on one address.
    const bool stillThere = std::any_of(breakpoints_.begin(), breakpoints_.end(),
                                        [&](const Breakpoint& b) { return b.address == address; });
    if (!stillThere) {
        cpu_.setBreakpoint(address, false);
    }
    return true;
}

bool DebugPoints::insertWatchpoint(uint32_t address, uint32_t length, Cpu::WatchKind kind)
{
    if (limits_.watchpoints) {
        const bool powerOfTwo = length != 0 && (length & (length - 1)) == 0;
        if (watchpoints_.size() >= *limits_.watchpoints || !powerOfTwo || address % length != 0) {
            return false;
        }
    }
    if (!cpu_.setWatchpoint(address, length, kind, true)) {
        return false;
    }
    watchpoints_.push_back(Watchpoint{address, length, kind});
    return true;
}

bool DebugPoints::removeWatchpoint(uint32_t address, uint32_t length, Cpu::WatchKind kind)
{
    const auto found = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (found == watchpoints_.end()) {
        return false;
    }
    watchpoints_.erase(found);
    return cpu_.setWatchpoint(address, length, kind, false);
}

void DebugPoints::removeAll()
{
    for (const Breakpoint& b : breakpoints_) {
        cpu_.setBreakpoint(b.address, false);
    }
    breakpoints_.clear();
    for (const Watchpoint& w : watchpoints_) {
        cpu_.setWatchpoint(w.address, w.length, w.kind, false);
    }
    watchpoints_.clear();
}

}  // namespace sim::gdb
