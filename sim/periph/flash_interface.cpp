#include "sim/periph/flash_interface.h"

#include <cstdio>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register ACR{0x00, "ACR"};
constexpr FieldSpec ACR_LATENCY = ACR.field("LATENCY", 0, 3, A::ReadWrite);
constexpr FieldSpec ACR_PRFTBE = ACR.field("PRFTBE", 4, 1, A::ReadWrite, 1);
constexpr FieldSpec ACR_PRFTBS = ACR.field("PRFTBS", 5, 1, A::ReadOnly, 1);

std::vector<RegisterSpec> layout()
{
    // Half-cycle access only saves power at low clocks (RM0008 §3.3.3): a plain field.
    return {
        {ACR, {ACR_LATENCY, ACR.field("HLFCYA", 3, 1, A::ReadWrite), ACR_PRFTBE, ACR_PRFTBS}},
    };
}

}  // namespace

FlashInterface::FlashInterface(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context), rcc_(rcc)
{
}

void FlashInterface::clockChanged()
{
    const uint64_t sysclkHz = rcc_.sysclkHz();
    if (waitStates() < requiredWaitStates(sysclkHz)) {
        char message[120];
        std::snprintf(message, sizeof message, "SYSCLK %llu Hz with %u flash wait states; the manual requires %u",
                      static_cast<unsigned long long>(sysclkHz), waitStates(), requiredWaitStates(sysclkHz));
        diagnostics().report(Diagnostics::Kind::GuestError, name() + ".LATENCY", message);
    }
}

unsigned FlashInterface::waitStates() const { return regs_.value(ACR_LATENCY); }

bool FlashInterface::prefetchEnabled() const { return regs_.isSet(ACR_PRFTBE); }

unsigned FlashInterface::requiredWaitStates(uint64_t sysclkHz)
{
    if (sysclkHz > 48'000'000) {
        return 2;
    }
    return sysclkHz > 24'000'000 ? 1 : 0;
}

// The prefetch buffer status follows its enable at once.
void FlashInterface::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    regs_.write(offset, value, laneMask);
    if (offset == ACR) {
        regs_.set(ACR_PRFTBS, regs_.isSet(ACR_PRFTBE));
        if (waitStates() > 2) {
            guestError("LATENCY", "LATENCY above 2 wait states is reserved");
        }
        if (accessChanged_) {
            accessChanged_();
        }
    }
}

}  // namespace sim
