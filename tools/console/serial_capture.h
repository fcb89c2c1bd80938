// Captures a board's report from a serial port (a USB-serial adapter on
// PA9, or a pseudo-terminal from velquarin-sim --pty) at 256000 baud 8N1.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sim/core/status.h"
#include "tools/console/report.h"

namespace console {

constexpr int kBaudRate = 256000;

struct CaptureSettings {
    std::string device;
    unsigned bannerTimeoutSeconds = 60;  // waiting for a reset
    unsigned reportTimeoutSeconds = 20;  // from the banner to the report's last block
    // Every chunk of bytes as it arrives (for --save), then the report so far.
    std::function<void(std::string_view chunk)> received;
    std::function<void(const Report& soFar)> progress;
    // Called once the port is open and set up, before waiting for the banner.
    std::function<void()> opened;
};

struct Capture {
    std::string bytes;
    std::string ending;  // why the capture stopped, in words
};

// Opens and sets up the port (refusing one that does not take 256000 baud),
// waits for the banner, and reads until the report's last block, a time-out
// or the port closing. An error only when the port cannot be used at all.
sim::Status captureReport(const CaptureSettings& settings, Capture& capture);

}  // namespace console
