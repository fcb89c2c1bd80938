// A peripheral's interrupt request as a level. The model sets it from its
// flags and enables; whoever listens (the NVIC, and any observer such as a
// run record) sees every change, in the order the listeners connected.
#pragma once

#include <utility>

#include "sim/core/notifier.h"

namespace sim {

class InterruptLine {
public:
    void connect(Notifier<bool>::Listener listener) { changed_.connect(std::move(listener)); }

    void set(bool level)
    {
        if (level == level_) {
            return;
        }
        level_ = level;
        changed_(level);
    }

    bool level() const { return level_; }

private:
    Notifier<bool> changed_;
    bool level_ = false;
};

}  // namespace sim
