// Flash memory interface (RM0008 "Embedded Flash memory"): the access control
// register with the wait states and the prefetch buffer, and a guest error
// when SYSCLK runs faster than the wait states allow. Programming and option
// bytes are not modelled.
#pragma once

#include <functional>

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class FlashInterface : public Peripheral {
public:
    FlashInterface(ModelContext& context, const Block& row, const Rcc& rcc);

    // Checks the wait states against the new SYSCLK.
    void clockChanged() override;

    unsigned waitStates() const;
    bool prefetchEnabled() const;
    // Told after every write to FLASH_ACR: instruction fetches change with it.
    void onAccessChange(std::function<void()> changed) { accessChanged_ = std::move(changed); }
    // Wait states the manual requires for a SYSCLK frequency: 0 up to 24 MHz,
    // 1 up to 48 MHz, 2 up to 72 MHz.
    static unsigned requiredWaitStates(uint64_t sysclkHz);

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    const Rcc& rcc_;
    std::function<void()> accessChanged_;
};

}  // namespace sim
