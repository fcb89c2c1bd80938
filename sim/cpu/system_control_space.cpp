/*
 * Routes each access to the system control space, given as an offset from its base, to the model
 * behind it. partAt picks the NVIC, SCB or SysTick and rebases the offset, and the access goes on
 * to that model's method of the same name. DEMCR is tried next because its value lives in the Dwt.
 * What is left over is reported for bus accesses but ignored for the debugger.
 */
#include "sim/cpu/system_control_space.h"

#include <cstdio>

namespace sim {

namespace {

constexpr uint32_t kNvicStart = Nvic::kBase - SystemControlSpace::kBase;
constexpr uint32_t kNvicEnd = 0x4F0;
constexpr uint32_t kStir = 0xF00;
constexpr uint32_t kScbStart = Scb::kBase - SystemControlSpace::kBase;
constexpr uint32_t kScbEnd = 0xD40;
constexpr uint32_t kSysTickStart = SysTick::kBase - SystemControlSpace::kBase;
constexpr uint32_t kDemcr = Dwt::kDemcrAddress - SystemControlSpace::kBase;

bool isDemcr(uint32_t offset) { return (offset & ~3u) == kDemcr; }

}  // namespace

SystemControlSpace::Part SystemControlSpace::partAt(uint32_t offset) const
{
    // STIR lies apart from the main NVIC range but is rebased from the same origin, so the NVIC
    // sees it at 0xF00 - kNvicStart.
    if ((offset >= kNvicStart && offset < kNvicEnd) || offset == kStir) {
        return Part{&nvic_, offset - kNvicStart};
    }
    if (offset >= kScbStart && offset < kScbEnd) {
        return Part{&scb_, offset - kScbStart};
    }
    // One unsigned comparison checks both ends: offset 0x4 minus 0x10 wraps to a huge value and
    // fails.
    if (offset - kSysTickStart < SysTick::kSize) {
        return Part{&sysTick_, offset - kSysTickStart};
    }
    return Part{nullptr, 0};
}

uint32_t SystemControlSpace::busRead(uint32_t offset, unsigned size)
{
    if (const Part part = partAt(offset); part.model != nullptr) {
        return part.model->busRead(part.offset, size);
    }
    if (isDemcr(offset)) {
        // Brings the addressed byte down to bit 0; a read at DEMCR + 2 shifts by 16.
        return dwt_.readDemcr() >> (8 * (offset & 3));
    }
    unmodelled(offset, "read");
    return 0;
}

void SystemControlSpace::busWrite(uint32_t offset, unsigned size, uint32_t value)
{
    if (const Part part = partAt(offset); part.model != nullptr) {
        part.model->busWrite(part.offset, size, value);
    } else if (isDemcr(offset)) {
        writeDemcr(offset, size, value);
    } else {
        unmodelled(offset, "write");
    }
}

uint32_t SystemControlSpace::debuggerRead(uint32_t offset) const
{
    if (const Part part = partAt(offset); part.model != nullptr) {
        return part.model->debuggerRead(part.offset);
    }
    return offset == kDemcr ? dwt_.readDemcr() : 0;
}

void SystemControlSpace::debuggerWrite(uint32_t offset, unsigned size, uint32_t value)
{
    if (const Part part = partAt(offset); part.model != nullptr) {
        part.model->debuggerWrite(part.offset, size, value);
    } else if (isDemcr(offset)) {
        writeDemcr(offset, size, value);
    }
}

void SystemControlSpace::writeDemcr(uint32_t offset, unsigned size, uint32_t value)
{
    const unsigned shift = 8 * (offset & 3);
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. A byte
    // written at DEMCR + 2 gives shift 16 and lanes 0x00FF0000.
    const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    dwt_.writeDemcr(value << shift, lanes);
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
