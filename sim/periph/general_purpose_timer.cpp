#include "sim/periph/general_purpose_timer.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

constexpr uint32_t CR1 = 0x00;
constexpr uint32_t DIER = 0x0C;
constexpr uint32_t SR = 0x10;
constexpr uint32_t EGR = 0x14;
constexpr uint32_t CNT = 0x24;
constexpr uint32_t PSC = 0x28;
constexpr uint32_t ARR = 0x2C;

constexpr uint32_t CR1_CEN = 1u << 0;
constexpr uint32_t CR1_UDIS = 1u << 1;
constexpr uint32_t CR1_URS = 1u << 2;
constexpr uint32_t CR1_ARPE = 1u << 7;
constexpr uint32_t DIER_UIE = 1u << 0;
constexpr uint32_t SR_UIF = 1u << 0;
constexpr uint32_t EGR_UG = 1u << 0;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CR1, "CR1",
         {{"CEN", 0, 1, A::ReadWrite},
          {"UDIS", 1, 1, A::ReadWrite},
          {"URS", 2, 1, A::ReadWrite},
          {"OPM", 3, 1, A::Unmodelled},
          {"DIR", 4, 1, A::Unmodelled},
          {"CMS", 5, 2, A::Unmodelled},
          {"ARPE", 7, 1, A::ReadWrite},
          {"CKD", 8, 2, A::Unmodelled}}},
        {0x04, "CR2", {{"CCDS_MMS_TI1S", 3, 5, A::Unmodelled}}},
        {0x08, "SMCR", {{"SMS_TS_MSM_ETR", 0, 16, A::Unmodelled}}},
        {DIER, "DIER",
         {{"UIE", 0, 1, A::ReadWrite},
          {"CCIE", 1, 4, A::Unmodelled},
          {"TIE", 6, 1, A::Unmodelled},
          {"UDE", 8, 1, A::Unmodelled},
          {"CCDE", 9, 4, A::Unmodelled},
          {"TDE", 14, 1, A::Unmodelled}}},
        {SR, "SR",
         {{"UIF", 0, 1, A::ClearOnWrite0},
          {"CCIF", 1, 4, A::ClearOnWrite0},
          {"TIF", 6, 1, A::ClearOnWrite0},
          {"CCOF", 9, 4, A::ClearOnWrite0}}},
        {EGR, "EGR", {{"UG", 0, 1, A::WriteOnly}, {"CCG", 1, 4, A::WriteOnly}, {"TG", 6, 1, A::WriteOnly}}},
        {0x18, "CCMR1", {{"CCMR1", 0, 16, A::Unmodelled}}},
        {0x1C, "CCMR2", {{"CCMR2", 0, 16, A::Unmodelled}}},
        {0x20, "CCER", {{"CCER", 0, 16, A::Unmodelled}}},
        {CNT, "CNT", {{"CNT", 0, 16, A::ReadWrite}}},
        {PSC, "PSC", {{"PSC", 0, 16, A::ReadWrite}}},
        {ARR, "ARR", {{"ARR", 0, 16, A::ReadWrite, 0xFFFF}}},
        {0x34, "CCR1", {{"CCR1", 0, 16, A::Unmodelled}}},
        {0x38, "CCR2", {{"CCR2", 0, 16, A::Unmodelled}}},
        {0x3C, "CCR3", {{"CCR3", 0, 16, A::Unmodelled}}},
        {0x40, "CCR4", {{"CCR4", 0, 16, A::Unmodelled}}},
        {0x48, "DCR", {{"DBA_DBL", 0, 13, A::Unmodelled}}},
        {0x4C, "DMAR", {{"DMAB", 0, 16, A::Unmodelled}}},
    };
}

}  // namespace

GeneralPurposeTimer::GeneralPurposeTimer(ModelContext& context, const Rcc& rcc)
    : Peripheral("TIM2", layout(), context), rcc_(rcc), overflowTimer_(context.scheduler, [this] { overflow(); })
{
}

void GeneralPurposeTimer::reset()
{
    Peripheral::reset();
    overflowTimer_.cancel();
    running_ = false;
    anchorTime_ = now();
    anchorCount_ = 0;
    activePrescaler_ = 0;
    activeReload_ = 0xFFFF;
    updateInterrupts();
}

Time GeneralPurposeTimer::countPeriod() const { return (activePrescaler_ + 1) * rcc_.apb1TimerPeriod(); }

// The counter runs 0..ARR; while it runs its value follows from the time
// since the last anchor. ARR = 0 blocks it.
uint32_t GeneralPurposeTimer::counter() const
{
    if (!running_ || activeReload_ == 0) {
        return anchorCount_;
    }
    const uint64_t ticks = (now() - anchorTime_) / countPeriod();
    if (anchorCount_ > activeReload_) {
        // Above ARR the counter goes on up to 0xFFFF and wraps to 0 first.
        const uint64_t toWrap = 0x10000 - anchorCount_;
        if (ticks < toWrap) {
            return static_cast<uint32_t>(anchorCount_ + ticks);
        }
        return static_cast<uint32_t>((ticks - toWrap) % (activeReload_ + 1));
    }
    return static_cast<uint32_t>((anchorCount_ + ticks) % (activeReload_ + 1));
}

// The moment of the counter's latest step. Writing CNT or ARR leaves the
// prescaler counter alone, so the count goes on in the same phase.
Time GeneralPurposeTimer::lastCountStep() const
{
    const bool counting = running_ && activeReload_ != 0;
    return counting ? now() - (now() - anchorTime_) % countPeriod() : now();
}

void GeneralPurposeTimer::restartCounting(uint32_t count)
{
    anchorTime_ = now();
    anchorCount_ = count;
    scheduleOverflow();
}

void GeneralPurposeTimer::scheduleOverflow()
{
    overflowTimer_.cancel();
    if (!running_ || activeReload_ == 0) {
        return;
    }
    const uint32_t ticksToReload = anchorCount_ <= activeReload_ ? activeReload_ - anchorCount_
                                                                 : 0x10000 - anchorCount_ + activeReload_;
    overflowTimer_.scheduleAt(anchorTime_ + (ticksToReload + 1) * countPeriod());
}

void GeneralPurposeTimer::overflow()
{
    anchorTime_ = now();
    anchorCount_ = 0;
    if (!regs_.test(CR1, CR1_UDIS)) {
        updateEvent(false);
    }
    scheduleOverflow();
}

// The update event loads the preloaded prescaler (and ARR when ARPE is set);
// UIF is set unless URS keeps UG from doing so.
void GeneralPurposeTimer::updateEvent(bool fromUg)
{
    activePrescaler_ = regs_.get(PSC);
    if (regs_.test(CR1, CR1_ARPE)) {
        activeReload_ = regs_.get(ARR);
    }
    if (!(fromUg && regs_.test(CR1, CR1_URS))) {
        regs_.assign(SR, SR_UIF, true);
    }
    updateInterrupts();
}

void GeneralPurposeTimer::clockChanged()
{
    if (running_) {
        anchorCount_ = counter();
        restartCounting(anchorCount_);
    }
}

uint32_t GeneralPurposeTimer::debuggerRead(uint32_t offset) const
{
    return offset == CNT ? counter() : regs_.get(offset);
}

uint32_t GeneralPurposeTimer::readRegister(uint32_t offset)
{
    if (offset == CNT) {
        noteReadSideEffect();  // the value moves with time
        return counter();
    }
    return regs_.read(offset);
}

void GeneralPurposeTimer::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const uint32_t countBefore = counter();
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    switch (offset) {
    case CR1: {
        const bool start = (w.after & ~w.before & CR1_CEN) != 0;
        const bool stop = (w.before & ~w.after & CR1_CEN) != 0;
        if (start) {
            running_ = true;
            restartCounting(countBefore);
        } else if (stop) {
            anchorCount_ = countBefore;
            running_ = false;
            overflowTimer_.cancel();
        }
        break;
    }
    case EGR:
        if ((w.written & EGR_UG) != 0) {
            // UG clears the counter and the prescaler counter even with UDIS set.
            if (!regs_.test(CR1, CR1_UDIS)) {
                updateEvent(true);
            }
            restartCounting(0);
        }
        break;
    case CNT:
        anchorTime_ = lastCountStep();
        anchorCount_ = w.after;
        scheduleOverflow();
        break;
    case ARR: {
        const Time step = lastCountStep();
        if (!regs_.test(CR1, CR1_ARPE)) {
            activeReload_ = w.after;
        }
        anchorTime_ = step;
        anchorCount_ = countBefore;
        scheduleOverflow();
        break;
    }
    default:
        break;
    }
    updateInterrupts();
}

// Only the update event requests an interrupt, and only a counting timer makes one.
bool GeneralPurposeTimer::interruptMayRise(size_t) const
{
    return interrupt_.level() || (running_ && regs_.test(DIER, DIER_UIE));
}

void GeneralPurposeTimer::updateInterrupts()
{
    interrupt_.set(regs_.test(SR, SR_UIF) && regs_.test(DIER, DIER_UIE));
}

}  // namespace sim
