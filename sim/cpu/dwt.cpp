#include "sim/cpu/dwt.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CTRL{0x000, "CTRL"};
constexpr FieldSpec CTRL_CYCCNTENA = CTRL.field("CYCCNTENA", 0, 1, A::ReadWrite);
constexpr Register CYCCNT{0x004, "CYCCNT"};

// DEMCR (ARMv7-M C1.6.5) sits in the debug block, a window of one register
// of its own; only TRCENA is modelled.
constexpr Register DEMCR{0x0, "DEMCR"};
constexpr FieldSpec DEMCR_TRCENA = DEMCR.field("TRCENA", 24, 1, A::ReadWrite);

std::vector<RegisterSpec> layout()
{
    return {
        // NUMCOMP reads 4: the Cortex-M3 DWT has four comparators.
        {CTRL,
         {CTRL_CYCCNTENA, CTRL.unmodelled("PROFILING", 1, 22, "the profiling counters and the trace"), CTRL.field("NUMCOMP", 28, 4, A::ReadOnly, 4)}},
        {CYCCNT, {CYCCNT.field("CYCCNT", 0, 32, A::ReadWrite)}},
    };
}

}  // namespace

Dwt::Dwt(ModelContext& context) : Peripheral("DWT", layout(), context) {}

void Dwt::reset()
{
    Peripheral::reset();
    demcr_ = 0;
    count_.anchor(now(), 0);
}

bool Dwt::counting() const
{
    return DEMCR_TRCENA.isSetIn(demcr_) && regs_.isSet(CTRL_CYCCNTENA) && hclkPeriod_ != 0;
}

uint32_t Dwt::cycleCount() const
{
    if (!counting()) {
        return count_.anchorCount();
    }
    return count_.anchorCount() + static_cast<uint32_t>(count_.stepsAt(now(), hclkPeriod_));
}

// Corner cut: a cycle in progress when the count restarts or HCLK changes is dropped.
void Dwt::restart(uint32_t count) { count_.anchor(now(), count); }

void Dwt::setHclkPeriod(Time period)
{
    const uint32_t count = cycleCount();
    hclkPeriod_ = period;
    restart(count);
}

void Dwt::writeDemcr(uint32_t value, uint32_t laneMask)
{
    const uint32_t count = cycleCount();
    const uint32_t after = (demcr_ & ~laneMask) | (value & laneMask);
    if ((after & ~DEMCR_TRCENA.mask()) != 0) {
        diagnostics().report(Diagnostics::Kind::Unimplemented, "DEMCR",
                             "DEMCR: only TRCENA is modelled (vector catch and the debug monitor are not)");
    }
    demcr_ = after & DEMCR_TRCENA.mask();
    restart(count);
}

uint32_t Dwt::debuggerRead(uint32_t offset) const { return offset == CYCCNT ? cycleCount() : regs_.get(offset); }

uint32_t Dwt::readRegister(uint32_t offset)
{
    if (offset == CYCCNT) {
        if (counting()) {
            noteReadSideEffect();  // its value moves with time
        }
        return cycleCount();
    }
    return regs_.read(offset);
}

void Dwt::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const uint32_t count = cycleCount();
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    restart(offset == CYCCNT ? w.after : count);
}

}  // namespace sim
