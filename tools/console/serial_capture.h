// Captures a board's report from a serial port (a USB-serial adapter on
// PA9, or a pseudo-terminal from velquarin-sim --pty) at 256000 baud 8N1.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sim/core/status.h"
#include "tools/console/diagnosis.h"
#include "tools/console/report.h"

namespace console {

constexpr int kBaudRate = 256000;

// What the capture has seen so far, for progress on stderr.
struct CaptureProgress {
    double seconds = 0;         // since the port was opened
    size_t bytes = 0;
    size_t noiseBytes = 0;      // bytes no terminal would print
    size_t reportLines = 0;     // lines read as part of a report
    size_t otherLines = 0;      // lines that are no part of one
    bool banner = false;
    std::string stage;          // how far the report has come
    // Bytes arrive but read as noise, before any banner: the baud rate.
    bool looksLikeWrongBaudRate() const { return !banner && bytes >= 32 && noiseBytes * 10 > bytes; }
};

struct CaptureSettings {
    std::string device;
    // The capture ends at the report's last block, when the port closes, or
    // after this long without a line of the report (before the banner as
    // after it). The default outlasts the slowest report: on the internal
    // oscillator every pause stretches nine-fold and the longest silence,
    // the 2 s after the bus set-up, becomes 18 s.
    unsigned timeoutSeconds = 60;
    // Every chunk of bytes as it arrives (for --save).
    std::function<void(std::string_view chunk)> received;
    // After every line, and at least once a second.
    std::function<void(const CaptureProgress& progress)> progress;
    // Called once the port is open and set up, before waiting for the banner.
    std::function<void()> opened;
};

struct Capture {
    CaptureEnd end = CaptureEnd::EndOfLog;
    std::string ending;  // why the capture stopped, in words
};

// Where the bytes come from.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Bytes read within `timeoutMs` (0 if none), or -1 once the line has gone.
    virtual long read(char* buffer, size_t size, int timeoutMs) = 0;
};

// Opens and sets up the port (refusing one that does not take 256000 baud,
// or a path that is no terminal), then captures from it. An error only when
// the port cannot be used at all.
sim::Status captureReport(const CaptureSettings& settings, ReportParser& parser, Capture& capture);

// Feeds `parser` from `line` until the report's last block, the silence
// time-out or the line closing; `seconds` is the clock the time-out counts on.
void captureFrom(SerialLine& line, const std::function<double()>& seconds, const CaptureSettings& settings,
                 ReportParser& parser, Capture& capture);

}  // namespace console
