// The board's observable wires over time: the I2C lines, USART1 TX and the
// LED (1 while lit). Each signal starts with its level at time 0; every later
// entry is a change. Changes go to the listeners (the waveform writer) as they
// happen and are kept in memory only up to a limit the caller chose, so a
// firmware that toggles a pin for minutes does not grow the process.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/core/notifier.h"
#include "sim/core/time.h"

namespace sim {

class SignalTrace {
public:
    enum Signal { Scl, Sda, Tx, Led, kSignalCount };
    static constexpr std::array<const char*, kSignalCount> kNames = {"SCL", "SDA", "TX", "LED"};

    struct Change {
        Time time;
        Signal signal;
        bool level;
    };

    using Listener = Notifier<const Change&>::Listener;

    SignalTrace(std::array<bool, kSignalCount> initial, size_t keep)
        : initial_(initial), current_(initial), keep_(keep)
    {
    }

    void onChange(Listener listener) { changed_.connect(std::move(listener)); }

    void set(Time time, Signal signal, bool level)
    {
        if (current_[signal] != level) {
            current_[signal] = level;
            const Change change{time, signal, level};
            changed_(change);
            if (changes_.size() < keep_) {
                changes_.push_back(change);
            } else {
                complete_ = false;
            }
        }
    }

    const std::array<bool, kSignalCount>& initial() const { return initial_; }
    bool level(Signal signal) const { return current_[signal]; }
    // The first changes, up to the limit; complete() says whether that is all of them.
    const std::vector<Change>& changes() const { return changes_; }
    bool complete() const { return complete_; }

private:
    std::array<bool, kSignalCount> initial_;
    std::array<bool, kSignalCount> current_;
    size_t keep_;
    bool complete_ = true;
    Notifier<const Change&> changed_;
    std::vector<Change> changes_;
};

}  // namespace sim
