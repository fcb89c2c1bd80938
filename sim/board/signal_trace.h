// The board's observable wires over time: the I2C lines, USART1 TX and the
// LED (1 while lit). Each signal starts with its level at time 0; every later
// entry is a change.
#pragma once

#include <array>
#include <string>
#include <vector>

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

    explicit SignalTrace(std::array<bool, kSignalCount> initial) : initial_(initial), current_(initial) {}

    void set(Time time, Signal signal, bool level)
    {
        if (current_[signal] != level) {
            current_[signal] = level;
            changes_.push_back(Change{time, signal, level});
        }
    }

    const std::array<bool, kSignalCount>& initial() const { return initial_; }
    bool level(Signal signal) const { return current_[signal]; }
    const std::vector<Change>& changes() const { return changes_; }

private:
    std::array<bool, kSignalCount> initial_;
    std::array<bool, kSignalCount> current_;
    std::vector<Change> changes_;
};

}  // namespace sim
