// A pseudo-terminal that stands in for the serial line on PA9: USART1 TX is
// written to its master side, and a terminal program (picocom,
// velquarin-console --port) opens the other side as it would a USB-serial
// adapter. Local by nature: only programs on this machine can open it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/core/status.h"

namespace sim {

class PtyTerminal {
public:
    PtyTerminal() = default;
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Creates the pseudo-terminal in raw mode (no line-end translation).
    Status open();
    const std::string& path() const { return path_; }

    // Waits until a program opens the terminal, at most `seconds` (no limit
    // without one); false if none did.
    bool waitForReader(std::optional<unsigned> seconds);
    // Writes all of `bytes`, waiting while the reader's buffer is full.
    Status write(std::string_view bytes);
    // Waits until the reader closes the terminal, so it gets every byte
    // (a pseudo-terminal drops what is unread when its master closes).
    void waitForReaderToClose();

private:
    bool readerPresent(int timeoutMs);

    int master_ = -1;
    std::string path_;
};

}  // namespace sim
