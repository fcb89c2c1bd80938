// Writes the board's signals as a Value Change Dump that GTKWave and sigrok
// read: one-bit wires at the top level (no scope nesting, so sigrok keeps
// their names), the initial values in a "#0" block, a 1 ns timescale. The
// writer takes each change as it happens, so a waveform of any length needs
// no memory; writeVcd() writes a trace kept in memory.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "sim/board/signal_trace.h"
#include "sim/core/time.h"

namespace sim {

class VcdWriter {
public:
    // Writes the header and the levels at time 0.
    VcdWriter(std::ostream& out, const std::array<bool, SignalTrace::kSignalCount>& initial);
    void change(const SignalTrace::Change& change);
    // Marks the end of the run; the stream then tells whether every write succeeded.
    void finish(Time end);

private:
    std::ostream& out_;
    uint64_t stamped_ = 0;
};

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end);

}  // namespace sim
