#include "sim/board/vcd_writer.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace sim {

namespace {

// Short VCD identifiers: printable characters, one for each of the first 94 signals.
std::string identifier(SignalTrace::Signal signal)
{
    std::string id;
    do {
        id += static_cast<char>('!' + signal % 94);
        signal /= 94;
    } while (signal != 0);
    return id;
}

}  // namespace

VcdWriter::VcdWriter(const SignalTrace& trace) : trace_(trace), body_(std::tmpfile())
{
    if (!body_) {
        status_ = Status::error(std::string("no temporary file for the waveform: ") + std::strerror(errno));
    }
}

void VcdWriter::change(const SignalTrace::Change& change)
{
    if (!body_) {
        return;
    }
    const uint64_t ns = toNanoseconds(change.time);
    if (ns != stamped_) {
        std::fprintf(body_.get(), "#%llu\n", static_cast<unsigned long long>(ns));
        stamped_ = ns;
    }
    std::fprintf(body_.get(), "%c%s\n", change.level ? '1' : '0', identifier(change.signal).c_str());
}

void VcdWriter::finish(std::ostream& out, Time end)
{
    out << "$date reproducible $end\n";
    out << "$version velquarin-sim $end\n";
    out << "$timescale 1 ns $end\n";
    for (SignalTrace::Signal s = 0; s < trace_.count(); s++) {
        if (trace_.shown(s)) {
            out << "$var wire 1 " << identifier(s) << ' ' << trace_.name(s) << " $end\n";
        }
    }
    out << "$enddefinitions $end\n";
    out << "#0\n";
    for (SignalTrace::Signal s = 0; s < trace_.count(); s++) {
        if (trace_.shown(s)) {
            out << (trace_.initial(s) ? '1' : '0') << identifier(s) << '\n';
        }
    }
    if (body_) {
        std::rewind(body_.get());
        char chunk[1 << 16];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, body_.get())) > 0;) {
            out.write(chunk, static_cast<std::streamsize>(got));
        }
        if (std::ferror(body_.get())) {
            out.setstate(std::ios::badbit);
        }
    }
    const uint64_t last = toNanoseconds(end);
    if (last > stamped_) {
        out << '#' << last << '\n';
    }
    out.flush();
}

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end)
{
    VcdWriter writer(trace);
    for (const SignalTrace::Change& change : trace.changes()) {
        writer.change(change);
    }
    writer.finish(out, end);
}

}  // namespace sim
