#include "sim/cpu/dwt.h"

namespace sim {

namespace {

constexpr uint32_t CTRL = 0x000;
constexpr uint32_t CYCCNT = 0x004;
constexpr uint32_t CTRL_CYCCNTENA = 1u << 0;
constexpr uint32_t DEMCR_TRCENA = 1u << 24;
constexpr uint32_t kDemcrModelled = DEMCR_TRCENA;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        // NUMCOMP reads 4: the Cortex-M3 DWT has four comparators.
        {CTRL, "CTRL",
         {{"CYCCNTENA", 0, 1, A::ReadWrite},
          {"PROFILING", 1, 22, A::Unmodelled},
          {"NUMCOMP", 28, 4, A::ReadOnly, 4}}},
        {CYCCNT, "CYCCNT", {{"CYCCNT", 0, 32, A::ReadWrite}}},
    };
}

}  // namespace

Dwt::Dwt(ModelContext& context) : Peripheral("DWT", layout(), context) {}

void Dwt::reset()
{
    Peripheral::reset();
    demcr_ = 0;
    anchorTime_ = now();
    anchorCount_ = 0;
}

bool Dwt::counting() const
{
    return (demcr_ & DEMCR_TRCENA) != 0 && regs_.test(CTRL, CTRL_CYCCNTENA) && hclkPeriod_ != 0;
}

uint32_t Dwt::cycleCount() const
{
    if (!counting()) {
        return anchorCount_;
    }
    return anchorCount_ + static_cast<uint32_t>((now() - anchorTime_) / hclkPeriod_);
}

// Corner cut: a cycle in progress when the count restarts or HCLK changes is dropped.
void Dwt::restart(uint32_t count)
{
    anchorTime_ = now();
    anchorCount_ = count;
}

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
    if ((after & ~kDemcrModelled) != 0) {
        diagnostics().report(Diagnostics::Kind::Unimplemented, "DEMCR",
                             "DEMCR: only TRCENA is modelled (vector catch and the debug monitor are not)");
    }
    demcr_ = after & kDemcrModelled;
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
