// Something a model announces (a pin's drive changed, a frame left, a level
// moved) to whoever listens: any number of listeners, each called in the
// order it connected. A second listener never replaces the first, so the
// waveform and another block can both follow one GPIO port.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace sim {

template <typename... Args>
class Notifier {
public:
    using Listener = std::function<void(Args...)>;

    void connect(Listener listener) { listeners_.push_back(std::move(listener)); }

    // By index: a listener may connect another while it is being told.
    void operator()(Args... args) const
    {
        for (size_t i = 0; i < listeners_.size(); i++) {
            listeners_[i](args...);
        }
    }

private:
    std::vector<Listener> listeners_;
};

}  // namespace sim
