#include "sim/periph/exti.h"

namespace sim {

namespace {

using A = Access;

// One bit per line, 0..18.
constexpr Register IMR{0x00, "IMR"};
constexpr Register EMR{0x04, "EMR"};
constexpr Register RTSR{0x08, "RTSR"};
constexpr Register FTSR{0x0C, "FTSR"};
constexpr Register SWIER{0x10, "SWIER"};
constexpr Register PR{0x14, "PR"};

std::vector<RegisterSpec> layout()
{
    return {
        {IMR, {IMR.field("MR", 0, 19, A::ReadWrite)}},
        {EMR, {EMR.unmodelled("MR", 0, 19, "events from the lines (WFE wake-ups)")}},
        {RTSR, {RTSR.unmodelled("TR", 0, 19, "edges on the pins: lines become pending by software only")}},
        {FTSR, {FTSR.unmodelled("TR", 0, 19, "edges on the pins: lines become pending by software only")}},
        {SWIER, {SWIER.field("SWIER", 0, 19, A::ReadWrite)}},
        {PR, {PR.field("PR", 0, 19, A::ClearOnWrite1)}},
    };
}

}  // namespace

Exti::Exti(ModelContext& context, const Block& row) : Peripheral(row.name, layout(), context) {}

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
