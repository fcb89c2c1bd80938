#include "sim/cpu/system_control_space.h"

#include <cstdio>

namespace sim {

namespace {

constexpr uint32_t kNvicStart = 0x100;
constexpr uint32_t kNvicEnd = 0x4F0;
constexpr uint32_t kStir = 0xF00;
constexpr uint32_t kScbStart = 0xD00;
constexpr uint32_t kScbEnd = 0xD40;
constexpr uint32_t kSysTickStart = SysTick::kBase - SystemControlSpace::kBase;
constexpr uint32_t kDemcr = Dwt::kDemcrAddress - SystemControlSpace::kBase;

bool inNvic(uint32_t offset) { return (offset >= kNvicStart && offset < kNvicEnd) || offset == kStir; }
bool inScb(uint32_t offset) { return offset >= kScbStart && offset < kScbEnd; }
bool inSysTick(uint32_t offset) { return offset - kSysTickStart < SysTick::kSize; }
bool isDemcr(uint32_t offset) { return (offset & ~3u) == kDemcr; }

}  // namespace

uint32_t SystemControlSpace::busRead(uint32_t offset, unsigned size)
{
    if (inNvic(offset)) {
        return nvic_.busRead(offset - kNvicStart, size);
    }
    if (inScb(offset)) {
        return scb_.busRead(offset - kScbStart, size);
    }
    if (inSysTick(offset)) {
        return sysTick_.busRead(offset - kSysTickStart, size);
    }
    if (isDemcr(offset)) {
        return dwt_.readDemcr() >> (8 * (offset & 3));
    }
    unmodelled(offset, "read");
    return 0;
}

void SystemControlSpace::busWrite(uint32_t offset, unsigned size, uint32_t value)
{
    if (inNvic(offset)) {
        nvic_.busWrite(offset - kNvicStart, size, value);
    } else if (inScb(offset)) {
        scb_.busWrite(offset - kScbStart, size, value);
    } else if (inSysTick(offset)) {
        sysTick_.busWrite(offset - kSysTickStart, size, value);
    } else if (isDemcr(offset)) {
        const unsigned shift = 8 * (offset & 3);
        const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
        dwt_.writeDemcr(value << shift, lanes);
    } else {
        unmodelled(offset, "write");
    }
}

void SystemControlSpace::unmodelled(uint32_t offset, const char* access)
{
    char key[64];
    std::snprintf(key, sizeof key, "SCS@0x%03x", offset);
    char message[120];
    std::snprintf(message, sizeof message, "system control space register 0x%08x is not modelled (%s, reads 0)",
                  kBase + offset, access);
    diagnostics_.report(Diagnostics::Kind::Unimplemented, key, message);
}

}  // namespace sim
