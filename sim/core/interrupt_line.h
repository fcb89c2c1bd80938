// A peripheral's interrupt request as a level. The model sets it from its
// flags and enables; whoever listens (the NVIC) sees every change.
#pragma once

#include <functional>
#include <utility>

namespace sim {

class InterruptLine {
public:
    void connect(std::function<void(bool)> listener) { listener_ = std::move(listener); }

    void set(bool level)
    {
        if (level == level_) {
            return;
        }
        level_ = level;
        if (listener_) {
            listener_(level);
        }
    }

    bool level() const { return level_; }

private:
    std::function<void(bool)> listener_;
    bool level_ = false;
};

}  // namespace sim
