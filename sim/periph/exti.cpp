#include "sim/periph/exti.h"

namespace sim {

namespace {

using A = Access;

// One bit per line, 0..18 (RM0008 §10.3).
constexpr Register IMR{0x00, "IMR"};
constexpr FieldSpec IMR_MR = IMR.field("MR", 0, Exti::kLines, A::ReadWrite);
constexpr Register EMR{0x04, "EMR"};
constexpr FieldSpec EMR_MR = EMR.field("MR", 0, Exti::kLines, A::ReadWrite);
constexpr Register RTSR{0x08, "RTSR"};
constexpr FieldSpec RTSR_TR = RTSR.field("TR", 0, Exti::kLines, A::ReadWrite);
constexpr Register FTSR{0x0C, "FTSR"};
constexpr FieldSpec FTSR_TR = FTSR.field("TR", 0, Exti::kLines, A::ReadWrite);
constexpr Register SWIER{0x10, "SWIER"};
constexpr FieldSpec SWIER_SWIER = SWIER.field("SWIER", 0, Exti::kLines, A::ReadWrite);
constexpr Register PR{0x14, "PR"};
constexpr FieldSpec PR_PR = PR.field("PR", 0, Exti::kLines, A::ClearOnWrite1);

std::vector<RegisterSpec> layout()
{
    return {
        {IMR, {IMR_MR}}, {EMR, {EMR_MR}}, {RTSR, {RTSR_TR}}, {FTSR, {FTSR_TR}}, {SWIER, {SWIER_SWIER}}, {PR, {PR_PR}},
    };
}

}  // namespace

Exti::Exti(ModelContext& context, const Block& row) : Peripheral(row.name, layout(), context) {}

void Exti::reset()
{
    Peripheral::reset();
    updateInterrupts();
}

// The edge detector sees every change of the line's input; a line with both
// triggers set becomes pending on either edge (RM0008 §10.2.4).
void Exti::lineChanged(unsigned line, bool level)
{
    const uint32_t bit = 1u << line;
    const uint32_t triggers = regs_.get(level ? RTSR : FTSR);
    if ((triggers & bit) != 0) {
        trigger(bit);
    }
}

// The pending bit records the request whatever the interrupt mask (RM0008
// Figure 20: the pending register sits before the mask); the mask decides
// whether the NVIC sees it. The event path has no pending bit: a pulse.
void Exti::trigger(uint32_t lines)
{
    regs_.set(PR, regs_.get(PR) | lines);
    if ((regs_.get(EMR) & lines) != 0) {
        event_();
    }
    updateInterrupts();
}

// A 1 written to SWIER where it was 0 triggers the line; clearing the
// pending bit clears the software trigger too.
void Exti::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == SWIER) {
        const uint32_t raised = w.after & ~w.before;
        if (raised != 0) {
            trigger(raised);
        }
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

bool Exti::interruptMayRise(size_t group) const
{
    const uint32_t armed = regs_.get(IMR) & (regs_.get(RTSR) | regs_.get(FTSR));
    return interrupts_[group].level() || (armed & kGroups[group]) != 0;
}

void Exti::updateInterrupts()
{
    const uint32_t requests = regs_.get(PR) & regs_.get(IMR);
    for (size_t i = 0; i < kGroups.size(); i++) {
        interrupts_[i].set((requests & kGroups[i]) != 0);
    }
}

}  // namespace sim
