#include "sim/periph/flash_interface.h"

namespace sim {

namespace {

constexpr uint32_t ACR = 0x00;
constexpr uint32_t ACR_LATENCY = 7u << 0;
constexpr uint32_t ACR_PRFTBE = 1u << 4;
constexpr uint32_t ACR_PRFTBS = 1u << 5;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {ACR, "ACR",
         {{"LATENCY", 0, 3, A::ReadWrite},
          {"HLFCYA", 3, 1, A::Unmodelled},
          {"PRFTBE", 4, 1, A::ReadWrite, 1},
          {"PRFTBS", 5, 1, A::ReadOnly, 1}}},
    };
}

}  // namespace

FlashInterface::FlashInterface(ModelContext& context) : Peripheral("FLASH", layout(), context) {}

unsigned FlashInterface::waitStates() const { return regs_.get(ACR) & ACR_LATENCY; }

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
        regs_.assign(ACR, ACR_PRFTBS, regs_.test(ACR, ACR_PRFTBE));
        if (waitStates() > 2) {
            guestError("LATENCY", "LATENCY above 2 wait states is reserved");
        }
    }
}

}  // namespace sim
