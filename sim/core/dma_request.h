// A peripheral's request for a DMA transfer (RM0008 §13.3.1 "DMA
// transactions"): the peripheral raises it; the DMA controller, once it has
// served it with one transfer over the system bus, acknowledges it, and the
// peripheral drops it unless it wants another. A peripheral whose request
// follows a flag (a USART's TXE with DMAT, an ADC's EOC with DMA) lets the
// transfer's own access clear the flag and the request with it; one whose
// request is an event (a timer's update with UDE) drops it on the
// acknowledgement. Which DMA1 channel serves which request is the chip
// table's business (Block::dmaChannels), not the peripheral's.
#pragma once

#include <functional>
#include <utility>

#include "sim/core/notifier.h"

namespace sim {

class DmaRequest {
public:
    void set(bool level)
    {
        if (level == level_) {
            return;
        }
        level_ = level;
        changed_(level);
    }
    bool level() const { return level_; }

    // The DMA controller follows the level.
    void onChange(Notifier<bool>::Listener listener) { changed_.connect(std::move(listener)); }
    // The peripheral learns that one transfer of its request has been made.
    void onAcknowledge(std::function<void()> acknowledged) { acknowledged_ = std::move(acknowledged); }
    void acknowledge()
    {
        if (acknowledged_) {
            acknowledged_();
        }
    }

private:
    bool level_ = false;
    Notifier<bool> changed_;
    std::function<void()> acknowledged_;
};

}  // namespace sim
