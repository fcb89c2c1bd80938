// A peripheral's interrupt request as a level. The model sets it from its
// flags and enables; whoever listens (the NVIC, and any observer such as a
// run record) sees every change, in the order the listeners connected.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace sim {

class InterruptLine {
public:
    void connect(std::function<void(bool)> listener) { listeners_.push_back(std::move(listener)); }

    void set(bool level)
    {
        if (level == level_) {
            return;
        }
        level_ = level;
        for (const std::function<void(bool)>& listener : listeners_) {
            listener(level);
        }
    }

    bool level() const { return level_; }

private:
    std::vector<std::function<void(bool)>> listeners_;
    bool level_ = false;
};

}  // namespace sim
