// A terminal device opened with termios directly, for the ones libserialport
// cannot describe: it finds ports through sysfs, where a pseudo-terminal
// (velquarin-sim --pty, /dev/pts/N) has no entry.
#pragma once

#include <cstddef>
#include <string>

#include "sim/core/status.h"

namespace console {

class TerminalDevice {
public:
    TerminalDevice() = default;
    ~TerminalDevice();
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // Opens `path` for reading, raw, 8N1 at `baud`; refuses it if the
    // driver does not read back exactly that rate.
    sim::Status open(const std::string& path, int baud);
    // Bytes read within `timeoutMs` (0 if none came), or -1 once the other
    // side has gone.
    long read(char* buffer, size_t size, int timeoutMs);

private:
    int fd_ = -1;
};

}  // namespace console
