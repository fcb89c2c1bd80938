#include "sim/periph/exti.h"

namespace sim {

namespace {

constexpr uint32_t IMR = 0x00;
constexpr uint32_t SWIER = 0x10;
constexpr uint32_t PR = 0x14;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {IMR, "IMR", {{"MR", 0, 19, A::ReadWrite}}},
        {0x04, "EMR", {{"MR", 0, 19, A::Unmodelled}}},
        {0x08, "RTSR", {{"TR", 0, 19, A::Unmodelled}}},
        {0x0C, "FTSR", {{"TR", 0, 19, A::Unmodelled}}},
        {SWIER, "SWIER", {{"SWIER", 0, 19, A::ReadWrite}}},
        {PR, "PR", {{"PR", 0, 19, A::ClearOnWrite1}}},
    };
}

}  // namespace

Exti::Exti(ModelContext& context) : Peripheral("EXTI", layout(), context) {}

void Exti::reset()
{
    Peripheral::reset();
    updateInterrupts();
}

// A 1 written to SWIER where it was 0 makes the line pending; clearing the
// pending bit clears the software trigger too.
void Exti::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == SWIER) {
        regs_.set(PR, regs_.get(PR) | (w.after & ~w.before));
    } else if (offset == PR) {
        regs_.set(SWIER, regs_.get(SWIER) & regs_.get(PR));
    }
    updateInterrupts();
}

std::vector<InterruptLine*> Exti::interruptLines()
{
    std::vector<InterruptLine*> lines;
    for (InterruptLine& line : interrupts_) {
        lines.push_back(&line);
    }
    return lines;
}

void Exti::updateInterrupts()
{
    const uint32_t requests = regs_.get(PR) & regs_.get(IMR);
    for (size_t i = 0; i < kGroups.size(); i++) {
        interrupts_[i].set((requests & kGroups[i]) != 0);
    }
}

}  // namespace sim
