#include "sim/board/vcd_writer.h"

namespace sim {

namespace {

// Short VCD identifiers, one printable character each.
char identifier(SignalTrace::Signal signal) { return static_cast<char>('!' + signal); }

}  // namespace

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end)
{
    out << "$date reproducible $end\n";
    out << "$version velquarin-sim $end\n";
    out << "$timescale 1 ns $end\n";
    for (size_t s = 0; s < SignalTrace::kSignalCount; s++) {
        out << "$var wire 1 " << identifier(static_cast<SignalTrace::Signal>(s)) << ' ' << SignalTrace::kNames[s]
            << " $end\n";
    }
    out << "$enddefinitions $end\n";
    out << "#0\n";
    for (size_t s = 0; s < SignalTrace::kSignalCount; s++) {
        out << (trace.initial()[s] ? '1' : '0') << identifier(static_cast<SignalTrace::Signal>(s)) << '\n';
    }
    uint64_t stamped = 0;
    for (const SignalTrace::Change& change : trace.changes()) {
        const uint64_t ns = toNanoseconds(change.time);
        if (ns != stamped) {
            out << '#' << ns << '\n';
            stamped = ns;
        }
        out << (change.level ? '1' : '0') << identifier(change.signal) << '\n';
    }
    const uint64_t last = toNanoseconds(end);
    if (last > stamped) {
        out << '#' << last << '\n';
    }
}

}  // namespace sim
