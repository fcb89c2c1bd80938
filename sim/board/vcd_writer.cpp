#include "sim/board/vcd_writer.h"

namespace sim {

namespace {

// Short VCD identifiers, one printable character each.
char identifier(SignalTrace::Signal signal) { return static_cast<char>('!' + signal); }

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, const std::array<bool, SignalTrace::kSignalCount>& initial) : out_(out)
{
    out_ << "$date reproducible $end\n";
    out_ << "$version velquarin-sim $end\n";
    out_ << "$timescale 1 ns $end\n";
    for (size_t s = 0; s < SignalTrace::kSignalCount; s++) {
        out_ << "$var wire 1 " << identifier(static_cast<SignalTrace::Signal>(s)) << ' ' << SignalTrace::kNames[s]
             << " $end\n";
    }
    out_ << "$enddefinitions $end\n";
    out_ << "#0\n";
    for (size_t s = 0; s < SignalTrace::kSignalCount; s++) {
        out_ << (initial[s] ? '1' : '0') << identifier(static_cast<SignalTrace::Signal>(s)) << '\n';
    }
}

void VcdWriter::change(const SignalTrace::Change& change)
{
    const uint64_t ns = toNanoseconds(change.time);
    if (ns != stamped_) {
        out_ << '#' << ns << '\n';
        stamped_ = ns;
    }
    out_ << (change.level ? '1' : '0') << identifier(change.signal) << '\n';
}

void VcdWriter::finish(Time end)
{
    const uint64_t last = toNanoseconds(end);
    if (last > stamped_) {
        out_ << '#' << last << '\n';
    }
    out_.flush();
}

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end)
{
    VcdWriter writer(out, trace.initial());
    for (const SignalTrace::Change& change : trace.changes()) {
        writer.change(change);
    }
    writer.finish(end);
}

}  // namespace sim
