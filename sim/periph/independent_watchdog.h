// Independent watchdog (RM0008 §19 "IWDG"): a 12-bit down-counter on the
// LSI, divided by the prescaler PR, started by the key 0xCCCC (which forces
// the LSI on), reloaded from RLR by 0xAAAA, and whose PR and RLR are written
// only after the key 0x5555, each update taking effect once it has crossed
// to the watchdog's clock domain (PVU, RVU). When the counter runs out, the
// chip is reset (chip.h keeps RAM and sets RCC_CSR's IWDGRSTF); a system
// reset stops the watchdog, and software cannot.
#pragma once

#include <cstdint>

#include "sim/core/block.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"
#include "sim/core/time_counter.h"

namespace sim {

class Rcc;

class IndependentWatchdog : public Peripheral {
public:
    IndependentWatchdog(ModelContext& context, const Block& row, Rcc& rcc);

    void reset() override;

    // Counting, so a reset will come unless software reloads it in time.
    bool running() const { return running_; }
    // The counter ran out: the chip must reset. Every listener is kept.
    void onTimeout(Notifier<>::Listener listener) { timedOut_.connect(std::move(listener)); }

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void writeKey(uint32_t key);
    void writeProtected(uint32_t offset, uint32_t value, uint32_t laneMask);
    void scheduleUpdates();
    void prescalerUpdated();
    void reloadUpdated();
    void countFrom(Time at, uint32_t count);
    uint32_t countAt(Time at) const;
    Time countPeriod() const;

    Rcc& rcc_;
    Timer timeoutTimer_;
    Timer prescalerUpdate_;
    Timer reloadUpdate_;
    Notifier<> timedOut_;
    TimeCounter counter_;
    bool running_ = false;
    bool writeAccess_ = false;
    // The values the counter uses, in the watchdog's own clock domain.
    uint32_t prescaler_ = 0;
    uint32_t reload_ = 0xFFF;
};

}  // namespace sim
