#include "sim/periph/general_purpose_timer.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CR1{0x00, "CR1"};
constexpr FieldSpec CR1_CEN = CR1.field("CEN", 0, 1, A::ReadWrite);
constexpr FieldSpec CR1_UDIS = CR1.field("UDIS", 1, 1, A::ReadWrite);
constexpr FieldSpec CR1_URS = CR1.field("URS", 2, 1, A::ReadWrite);
constexpr FieldSpec CR1_ARPE = CR1.field("ARPE", 7, 1, A::ReadWrite);
constexpr Register CR2{0x04, "CR2"};
constexpr Register SMCR{0x08, "SMCR"};
constexpr Register DIER{0x0C, "DIER"};
constexpr FieldSpec DIER_UIE = DIER.field("UIE", 0, 1, A::ReadWrite);
constexpr Register SR{0x10, "SR"};
constexpr FieldSpec SR_UIF = SR.field("UIF", 0, 1, A::ClearOnWrite0);
constexpr Register EGR{0x14, "EGR"};
constexpr FieldSpec EGR_UG = EGR.field("UG", 0, 1, A::WriteOnly);
constexpr Register CCMR1{0x18, "CCMR1"};
constexpr Register CCMR2{0x1C, "CCMR2"};
constexpr Register CCER{0x20, "CCER"};
constexpr Register CNT{0x24, "CNT"};
constexpr FieldSpec CNT_CNT = CNT.field("CNT", 0, 16, A::ReadWrite);
constexpr Register PSC{0x28, "PSC"};
constexpr FieldSpec PSC_PSC = PSC.field("PSC", 0, 16, A::ReadWrite);
constexpr Register ARR{0x2C, "ARR"};
constexpr FieldSpec ARR_ARR = ARR.field("ARR", 0, 16, A::ReadWrite, 0xFFFF);
constexpr Register CCR1{0x34, "CCR1"};
constexpr Register CCR2{0x38, "CCR2"};
constexpr Register CCR3{0x3C, "CCR3"};
constexpr Register CCR4{0x40, "CCR4"};
constexpr Register DCR{0x48, "DCR"};
constexpr Register DMAR{0x4C, "DMAR"};

// The 16-bit counter wraps from 0xFFFF to 0.
constexpr uint64_t kCounterWrap = uint64_t{CNT_CNT.mask()} + 1;

std::vector<RegisterSpec> layout()
{
    return {
        {CR1,
         {CR1_CEN,
          CR1_UDIS,
          CR1_URS,
          CR1.unmodelled("OPM", 3, 1, "one-pulse mode: the counter runs on past the update"),
          CR1.unmodelled("DIR", 4, 1, "down-counting"),
          CR1.unmodelled("CMS", 5, 2, "centre-aligned counting"),
          CR1_ARPE,
          CR1.unmodelled("CKD", 8, 2, "the clock division of the input filters")}},
        {CR2, {CR2.unmodelled("CCDS_MMS_TI1S", 3, 5, "the trigger output and the TI1 input selection")}},
        {SMCR, {SMCR.unmodelled("SMS_TS_MSM_ETR", 0, 16, "slave mode: external clock, gating, reset and trigger inputs")}},
        {DIER,
         {DIER_UIE,
          DIER.unmodelled("CCIE", 1, 4, "capture/compare interrupts"),
          DIER.unmodelled("TIE", 6, 1, "trigger interrupts"),
          DIER.unmodelled("UDE", 8, 1, "DMA requests on update"),
          DIER.unmodelled("CCDE", 9, 4, "DMA requests on capture/compare"),
          DIER.unmodelled("TDE", 14, 1, "DMA requests on trigger")}},
        {SR,
         {SR_UIF, SR.field("CCIF", 1, 4, A::ClearOnWrite0), SR.field("TIF", 6, 1, A::ClearOnWrite0),
          SR.field("CCOF", 9, 4, A::ClearOnWrite0)}},
        {EGR, {EGR_UG, EGR.field("CCG", 1, 4, A::WriteOnly), EGR.field("TG", 6, 1, A::WriteOnly)}},
        {CCMR1, {CCMR1.unmodelled("CCMR1", 0, 16, "output compare and input capture on channels 1 and 2")}},
        {CCMR2, {CCMR2.unmodelled("CCMR2", 0, 16, "output compare and input capture on channels 3 and 4")}},
        {CCER, {CCER.unmodelled("CCER", 0, 16, "the channels' outputs and captures on their pins")}},
        {CNT, {CNT_CNT}},
        {PSC, {PSC_PSC}},
        {ARR, {ARR_ARR}},
        {CCR1, {CCR1.unmodelled("CCR1", 0, 16, "compare matches of channel 1")}},
        {CCR2, {CCR2.unmodelled("CCR2", 0, 16, "compare matches of channel 2")}},
        {CCR3, {CCR3.unmodelled("CCR3", 0, 16, "compare matches of channel 3")}},
        {CCR4, {CCR4.unmodelled("CCR4", 0, 16, "compare matches of channel 4")}},
        {DCR, {DCR.unmodelled("DBA_DBL", 0, 13, "DMA bursts")}},
        {DMAR, {DMAR.unmodelled("DMAB", 0, 16, "DMA bursts")}},
    };
}

}  // namespace

GeneralPurposeTimer::GeneralPurposeTimer(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      bus_(row.bus()),
      overflowTimer_(context.scheduler, [this] { overflow(); })
{
}

void GeneralPurposeTimer::reset()
{
    Peripheral::reset();
    overflowTimer_.cancel();
    running_ = false;
    count_.anchor(now(), 0);
    activePrescaler_ = 0;
    activeReload_ = ARR_ARR.reset;
    updateInterrupts();
}

Time GeneralPurposeTimer::countPeriod() const { return (activePrescaler_ + 1) * rcc_.timerPeriod(bus_); }

// The counter runs 0..ARR; while it runs its value follows from the time
// since the last anchor. ARR = 0 blocks it.
uint32_t GeneralPurposeTimer::counter() const
{
    const uint32_t anchorCount = count_.anchorCount();
    if (!running_ || activeReload_ == 0) {
        return anchorCount;
    }
    const uint64_t ticks = count_.stepsAt(now(), countPeriod());
    if (anchorCount > activeReload_) {
        // Above ARR the counter goes on up to 0xFFFF and wraps to 0 first.
        const uint64_t toWrap = kCounterWrap - anchorCount;
        if (ticks < toWrap) {
            return static_cast<uint32_t>(anchorCount + ticks);
        }
        return static_cast<uint32_t>((ticks - toWrap) % (activeReload_ + 1));
    }
    return static_cast<uint32_t>((anchorCount + ticks) % (activeReload_ + 1));
}

// The moment of the counter's latest step. Writing CNT or ARR leaves the
// prescaler counter alone, so the count goes on in the same phase.
Time GeneralPurposeTimer::lastCountStep() const
{
    const bool counting = running_ && activeReload_ != 0;
    return counting ? now() - count_.phaseAt(now(), countPeriod()) : now();
}

void GeneralPurposeTimer::restartCounting(uint32_t count)
{
    count_.anchor(now(), count);
    scheduleOverflow();
}

void GeneralPurposeTimer::scheduleOverflow()
{
    overflowTimer_.cancel();
    if (!running_ || activeReload_ == 0) {
        return;
    }
    const uint32_t anchorCount = count_.anchorCount();
    const uint64_t ticksToReload = anchorCount <= activeReload_ ? activeReload_ - anchorCount
                                                                : kCounterWrap - anchorCount + activeReload_;
    overflowTimer_.scheduleAt(count_.timeOfStep(ticksToReload + 1, countPeriod()));
}

void GeneralPurposeTimer::overflow()
{
    count_.anchor(now(), 0);
    if (!regs_.isSet(CR1_UDIS)) {
        updateEvent(false);
    }
    scheduleOverflow();
}

// The update event loads the preloaded prescaler (and ARR when ARPE is set);
// UIF is set unless URS keeps UG from doing so.
void GeneralPurposeTimer::updateEvent(bool fromUg)
{
    activePrescaler_ = regs_.value(PSC_PSC);
    if (regs_.isSet(CR1_ARPE)) {
        activeReload_ = regs_.value(ARR_ARR);
    }
    if (!(fromUg && regs_.isSet(CR1_URS))) {
        regs_.set(SR_UIF, true);
    }
    updateInterrupts();
}

void GeneralPurposeTimer::clockChanged()
{
    if (running_) {
        restartCounting(counter());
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
        const bool start = CR1_CEN.isSetIn(w.after & ~w.before);
        const bool stop = CR1_CEN.isSetIn(w.before & ~w.after);
        if (start) {
            running_ = true;
            restartCounting(countBefore);
        } else if (stop) {
            count_.anchor(now(), countBefore);
            running_ = false;
            overflowTimer_.cancel();
        }
        break;
    }
    case EGR:
        if (EGR_UG.isSetIn(w.written)) {
            // UG clears the counter and the prescaler counter even with UDIS set.
            if (!regs_.isSet(CR1_UDIS)) {
                updateEvent(true);
            }
            restartCounting(0);
        }
        break;
    case CNT:
        count_.anchor(lastCountStep(), w.after);
        scheduleOverflow();
        break;
    case ARR: {
        const Time step = lastCountStep();
        if (!regs_.isSet(CR1_ARPE)) {
            activeReload_ = w.after;
        }
        count_.anchor(step, countBefore);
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
    return interrupt_.level() || (running_ && regs_.isSet(DIER_UIE));
}

void GeneralPurposeTimer::updateInterrupts()
{
    interrupt_.set(regs_.isSet(SR_UIF) && regs_.isSet(DIER_UIE));
}

}  // namespace sim
