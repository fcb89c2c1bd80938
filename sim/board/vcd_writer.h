// Writes the board's signals as a Value Change Dump that GTKWave and sigrok
// read: one-bit wires at the top level (no scope nesting, so sigrok keeps
// their names), the initial values in a "#0" block, a 1 ns timescale. Which
// wires the header declares is known only at the end (the board's own four,
// and every other pin that changed), so the changes go to a temporary file as
// they happen and follow the header when the run has ended: a waveform of
// any length needs no memory. writeVcd() writes a trace kept in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>

#include "sim/board/signal_trace.h"
#include "sim/core/status.h"
#include "sim/core/time.h"

namespace sim {

class VcdWriter {
public:
    explicit VcdWriter(const SignalTrace& trace);
    // Whether the temporary file for the changes could be made.
    Status status() const { return status_; }
    void change(const SignalTrace::Change& change);
    // Writes the whole waveform to `out`, ending at `end`; the stream then
    // tells whether every write succeeded.
    void finish(std::ostream& out, Time end);

private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    const SignalTrace& trace_;
    std::unique_ptr<std::FILE, CloseFile> body_;
    Status status_ = Status::ok();
    uint64_t stamped_ = 0;
};

void writeVcd(std::ostream& out, const SignalTrace& trace, Time end);

}  // namespace sim
