// The board's observable wires over time. Four are the board's own and always
// shown: the I2C lines, USART1 TX and the LED (1 while lit); every other GPIO
// pin of the chip is a wire of its own, named after the pin (PA2, PB10), shown
// once it has changed. Each signal starts with its level at time 0; every
// later entry is a change. Changes go to the listeners (the waveform writer)
// as they happen and are kept in memory only up to a limit the caller chose,
// so a firmware that toggles a pin for minutes does not grow the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/core/notifier.h"
#include "sim/core/time.h"

namespace sim {

class SignalTrace {
public:
    using Signal = unsigned;
    // The board's own wires, declared first by the constructor.
    static constexpr Signal Scl = 0;
    static constexpr Signal Sda = 1;
    static constexpr Signal Tx = 2;
    static constexpr Signal Led = 3;
    static constexpr Signal kBoardSignals = 4;

    struct Change {
        Time time;
        Signal signal;
        bool level;
    };

    using Listener = Notifier<const Change&>::Listener;

    // The board's four wires at their levels at time 0.
    SignalTrace(bool scl, bool sda, bool tx, bool led, size_t keep)
        : names_{"SCL", "SDA", "TX", "LED"}, initial_{scl, sda, tx, led}, current_(initial_), changed_(4), keep_(keep)
    {
    }

    // Another wire, before the run starts; it is shown once it has changed.
    Signal add(std::string name, bool initial)
    {
        names_.push_back(std::move(name));
        initial_.push_back(initial);
        current_.push_back(initial);
        changed_.push_back(false);
        return static_cast<Signal>(names_.size() - 1);
    }

    void onChange(Listener listener) { listeners_.connect(std::move(listener)); }

    void set(Time time, Signal signal, bool level)
    {
        if (current_[signal] != level) {
            current_[signal] = level;
            changed_[signal] = true;
            const Change change{time, signal, level};
            listeners_(change);
            if (changes_.size() < keep_) {
                changes_.push_back(change);
            } else {
                complete_ = false;
            }
        }
    }

    size_t count() const { return names_.size(); }
    const std::string& name(Signal signal) const { return names_[signal]; }
    bool initial(Signal signal) const { return initial_[signal]; }
    bool level(Signal signal) const { return current_[signal]; }
    // The board's own wires always; any other once it has changed.
    bool shown(Signal signal) const { return signal < kBoardSignals || changed_[signal]; }
    // The first changes, up to the limit; complete() says whether that is all of them.
    const std::vector<Change>& changes() const { return changes_; }
    bool complete() const { return complete_; }

private:
    std::vector<std::string> names_;
    std::vector<bool> initial_;
    std::vector<bool> current_;
    std::vector<bool> changed_;
    size_t keep_;
    bool complete_ = true;
    Notifier<const Change&> listeners_;
    std::vector<Change> changes_;
};

}  // namespace sim
