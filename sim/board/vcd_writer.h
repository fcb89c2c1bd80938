// Writes a signal trace as a Value Change Dump that GTKWave and sigrok read:
// one-bit wires at the top level (no scope nesting, so sigrok keeps their
// names), the initial values in a "#0" block, a 1 ns timescale.
#pragma once

#include <ostream>

#include "sim/board/signal_trace.h"
#include "sim/core/time.h"

namespace sim {

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end);

}  // namespace sim
