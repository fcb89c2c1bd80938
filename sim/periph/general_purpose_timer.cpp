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
constexpr Register CCR[GeneralPurposeTimer::kChannels] = {{0x34, "CCR1"}, {0x38, "CCR2"}, {0x3C, "CCR3"}, {0x40, "CCR4"}};
constexpr Register DCR{0x48, "DCR"};
constexpr Register DMAR{0x4C, "DMAR"};

// The channels' fields, one per channel: CCMR1 holds channels 1 and 2, CCMR2
// channels 3 and 4, a byte each (RM0008 §15.4.7, §15.4.8); CCER a nibble
// each (§15.4.9).
using Names = const char* const[GeneralPurposeTimer::kChannels];
constexpr Names kCcsNames = {"CC1S", "CC2S", "CC3S", "CC4S"};
constexpr Names kOcfeNames = {"OC1FE", "OC2FE", "OC3FE", "OC4FE"};
constexpr Names kOcpeNames = {"OC1PE", "OC2PE", "OC3PE", "OC4PE"};
constexpr Names kOcmNames = {"OC1M", "OC2M", "OC3M", "OC4M"};
constexpr Names kOcceNames = {"OC1CE", "OC2CE", "OC3CE", "OC4CE"};
constexpr Names kCceNames = {"CC1E", "CC2E", "CC3E", "CC4E"};
constexpr Names kCcpNames = {"CC1P", "CC2P", "CC3P", "CC4P"};
constexpr Names kCcieNames = {"CC1IE", "CC2IE", "CC3IE", "CC4IE"};
constexpr Names kCcifNames = {"CC1IF", "CC2IF", "CC3IF", "CC4IF"};
constexpr Names kCcofNames = {"CC1OF", "CC2OF", "CC3OF", "CC4OF"};
constexpr Names kCcgNames = {"CC1G", "CC2G", "CC3G", "CC4G"};
constexpr Names kCcdeNames = {"CC1DE", "CC2DE", "CC3DE", "CC4DE"};
constexpr Names kCcrNames = {"CCR1", "CCR2", "CCR3", "CCR4"};

constexpr Register ccmr(unsigned ch) { return ch < 2 ? CCMR1 : CCMR2; }
constexpr unsigned ccmrShift(unsigned ch) { return 8 * (ch % 2); }
constexpr FieldSpec CCS(unsigned ch) { return ccmr(ch).field(kCcsNames[ch], ccmrShift(ch), 2, A::ReadWrite); }
constexpr FieldSpec OCFE(unsigned ch) { return ccmr(ch).unmodelled(kOcfeNames[ch], ccmrShift(ch) + 2, 1, "the fast response to a trigger input"); }
constexpr FieldSpec OCPE(unsigned ch) { return ccmr(ch).field(kOcpeNames[ch], ccmrShift(ch) + 3, 1, A::ReadWrite); }
constexpr FieldSpec OCM(unsigned ch) { return ccmr(ch).field(kOcmNames[ch], ccmrShift(ch) + 4, 3, A::ReadWrite); }
constexpr FieldSpec OCCE(unsigned ch) { return ccmr(ch).unmodelled(kOcceNames[ch], ccmrShift(ch) + 7, 1, "OCxREF cleared by the external trigger"); }
constexpr FieldSpec CCE(unsigned ch) { return CCER.field(kCceNames[ch], 4 * ch, 1, A::ReadWrite); }
constexpr FieldSpec CCP(unsigned ch) { return CCER.field(kCcpNames[ch], 4 * ch + 1, 1, A::ReadWrite); }
constexpr FieldSpec CCIE(unsigned ch) { return DIER.field(kCcieNames[ch], 1 + ch, 1, A::ReadWrite); }
constexpr FieldSpec CCIF(unsigned ch) { return SR.field(kCcifNames[ch], 1 + ch, 1, A::ClearOnWrite0); }
constexpr FieldSpec CCOF(unsigned ch) { return SR.field(kCcofNames[ch], 9 + ch, 1, A::ClearOnWrite0); }
constexpr FieldSpec CCG(unsigned ch) { return EGR.field(kCcgNames[ch], 1 + ch, 1, A::WriteOnly); }
constexpr FieldSpec CCDE(unsigned ch) { return DIER.unmodelled(kCcdeNames[ch], 9 + ch, 1, "DMA requests on capture/compare"); }
constexpr FieldSpec CCR_CCR(unsigned ch) { return CCR[ch].field(kCcrNames[ch], 0, 16, A::ReadWrite); }

// OCxM (RM0008 §15.4.7).
enum OutputMode : uint32_t {
    Frozen = 0,
    ActiveOnMatch = 1,
    InactiveOnMatch = 2,
    ToggleOnMatch = 3,
    ForceInactive = 4,
    ForceActive = 5,
    Pwm1 = 6,
    Pwm2 = 7,
};

// The 16-bit counter wraps from 0xFFFF to 0.
constexpr uint64_t kCounterWrap = uint64_t{CNT_CNT.mask()} + 1;

std::vector<FieldSpec> channelModes(unsigned first)
{
    std::vector<FieldSpec> fields;
    for (unsigned ch = first; ch < first + 2; ch++) {
        for (const FieldSpec& field : {CCS(ch), OCFE(ch), OCPE(ch), OCM(ch), OCCE(ch)}) {
            fields.push_back(field);
        }
    }
    return fields;
}

std::vector<RegisterSpec> layout()
{
    std::vector<FieldSpec> dier = {DIER_UIE};
    for (unsigned ch = 0; ch < GeneralPurposeTimer::kChannels; ch++) {
        dier.push_back(CCIE(ch));
        dier.push_back(CCDE(ch));
    }
    for (const FieldSpec& field :
         {DIER.unmodelled("TIE", 6, 1, "trigger interrupts"), DIER.unmodelled("UDE", 8, 1, "DMA requests on update"),
          DIER.unmodelled("TDE", 14, 1, "DMA requests on trigger")}) {
        dier.push_back(field);
    }
    std::vector<FieldSpec> sr = {SR_UIF, SR.field("TIF", 6, 1, A::ClearOnWrite0)};
    std::vector<FieldSpec> egr = {EGR_UG, EGR.field("TG", 6, 1, A::WriteOnly)};
    std::vector<FieldSpec> ccer;
    for (unsigned ch = 0; ch < GeneralPurposeTimer::kChannels; ch++) {
        sr.push_back(CCIF(ch));
        sr.push_back(CCOF(ch));
        egr.push_back(CCG(ch));
        ccer.push_back(CCE(ch));
        ccer.push_back(CCP(ch));
    }
    std::vector<RegisterSpec> registers = {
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
        {DIER, dier},
        {SR, sr},
        {EGR, egr},
        {CCMR1, channelModes(0)},
        {CCMR2, channelModes(2)},
        {CCER, ccer},
        {CNT, {CNT_CNT}},
        {PSC, {PSC_PSC}},
        {ARR, {ARR_ARR}},
        {DCR, {DCR.unmodelled("DBA_DBL", 0, 13, "DMA bursts")}},
        {DMAR, {DMAR.unmodelled("DMAB", 0, 16, "DMA bursts")}},
    };
    for (unsigned ch = 0; ch < GeneralPurposeTimer::kChannels; ch++) {
        registers.push_back({CCR[ch], {CCR_CCR(ch)}});
    }
    return registers;
}

}  // namespace

GeneralPurposeTimer::GeneralPurposeTimer(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      bus_(row.bus()),
      overflowTimer_(context.scheduler, [this] { overflow(); }),
      compareTimer_(context.scheduler, [this] { compareMatched(); })
{
}

void GeneralPurposeTimer::reset()
{
    Peripheral::reset();
    overflowTimer_.cancel();
    compareTimer_.cancel();
    running_ = false;
    count_.anchor(now(), 0);
    activePrescaler_ = 0;
    activeReload_ = ARR_ARR.reset;
    activeCompare_.fill(0);
    reference_.fill(false);
    outputsMayHaveChanged();
    updateInterrupts();
}

Time GeneralPurposeTimer::countPeriod() const { return (activePrescaler_ + 1) * rcc_.timerPeriod(bus_); }

// ARR = 0 blocks the counter.
bool GeneralPurposeTimer::counting() const { return running_ && activeReload_ != 0; }

// The counter runs 0..ARR; while it runs its value follows from the time
// since the last anchor.
uint32_t GeneralPurposeTimer::counter() const
{
    const uint32_t anchorCount = count_.anchorCount();
    if (!counting()) {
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
    return counting() ? now() - count_.phaseAt(now(), countPeriod()) : now();
}

void GeneralPurposeTimer::restartCounting(uint32_t count)
{
    count_.anchor(now(), count);
    scheduleOverflow();
}

void GeneralPurposeTimer::scheduleOverflow()
{
    overflowTimer_.cancel();
    if (!counting()) {
        return;
    }
    const uint32_t anchorCount = count_.anchorCount();
    const uint64_t ticksToReload = anchorCount <= activeReload_ ? activeReload_ - anchorCount
                                                                : kCounterWrap - anchorCount + activeReload_;
    overflowTimer_.scheduleAt(count_.timeOfStep(ticksToReload + 1, countPeriod()));
}

// The counter steps from ARR to 0: the update event (unless UDIS) loads the
// preloaded registers first, so a compare value of 0 matches with the value
// just loaded.
void GeneralPurposeTimer::overflow()
{
    count_.anchor(now(), 0);
    if (!regs_.isSet(CR1_UDIS)) {
        updateEvent(false);
    }
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (outputCompare(ch) && activeCompare_[ch] == 0) {
            match(ch);
        }
    }
    scheduleOverflow();
    scheduleCompare();
    followCompareModes();
    outputsMayHaveChanged();
    updateInterrupts();
}

// The update event loads the preloaded prescaler (and ARR when ARPE is set,
// CCRx when OCxPE is); UIF is set unless URS keeps UG from doing so.
void GeneralPurposeTimer::updateEvent(bool fromUg)
{
    activePrescaler_ = regs_.value(PSC_PSC);
    if (regs_.isSet(CR1_ARPE)) {
        activeReload_ = regs_.value(ARR_ARR);
    }
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (regs_.isSet(OCPE(ch))) {
            loadCompare(ch);
        }
    }
    if (!(fromUg && regs_.isSet(CR1_URS))) {
        regs_.set(SR_UIF, true);
    }
}

bool GeneralPurposeTimer::outputCompare(unsigned channel) const { return regs_.value(CCS(channel)) == 0; }

uint32_t GeneralPurposeTimer::outputMode(unsigned channel) const { return regs_.value(OCM(channel)); }

void GeneralPurposeTimer::loadCompare(unsigned channel) { activeCompare_[channel] = regs_.value(CCR_CCR(channel)); }

// When the counter next steps onto the channel's compare value, within the
// current counting period (the overflow schedules the next period's). Up to
// ARR from an anchor at or below it; from above ARR, up to 0xFFFF and then
// from 0 to ARR. A value beyond ARR never matches, as on the chip.
std::optional<Time> GeneralPurposeTimer::nextMatch(unsigned channel) const
{
    if (!counting() || !outputCompare(channel)) {
        return std::nullopt;
    }
    const uint32_t value = activeCompare_[channel];
    const uint32_t anchorCount = count_.anchorCount();
    uint64_t steps = 0;
    if (value > anchorCount && (anchorCount > activeReload_ || value <= activeReload_)) {
        steps = value - anchorCount;
    } else if (anchorCount > activeReload_ && value <= activeReload_) {
        steps = kCounterWrap - anchorCount + value;
    } else {
        return std::nullopt;
    }
    const Time at = count_.timeOfStep(steps, countPeriod());
    return at > now() ? std::optional<Time>(at) : std::nullopt;
}

void GeneralPurposeTimer::scheduleCompare()
{
    compareTimer_.cancel();
    std::optional<Time> earliest;
    for (unsigned ch = 0; ch < kChannels; ch++) {
        const std::optional<Time> at = nextMatch(ch);
        if (at && (!earliest || *at < *earliest)) {
            earliest = at;
        }
    }
    if (earliest) {
        compareTimer_.scheduleAt(*earliest);
    }
}

// Every channel whose value the counter has just reached matches now.
void GeneralPurposeTimer::compareMatched()
{
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (outputCompare(ch) && counter() == activeCompare_[ch]) {
            match(ch);
        }
    }
    scheduleCompare();
    followCompareModes();
    outputsMayHaveChanged();
    updateInterrupts();
}

// A match sets CCxIF whatever the mode, and moves OCxREF as the mode says
// (RM0008 §15.3.8); the PWM modes follow the comparison itself.
void GeneralPurposeTimer::match(unsigned channel)
{
    regs_.set(CCIF(channel), true);
    switch (outputMode(channel)) {
    case ActiveOnMatch: reference_[channel] = true; break;
    case InactiveOnMatch: reference_[channel] = false; break;
    case ToggleOnMatch: reference_[channel] = !reference_[channel]; break;
    default: break;
    }
}

// The forced levels, and the PWM modes' level: in PWM mode 1 OCxREF is
// active while CNT < CCRx, in mode 2 while it is not (RM0008 §15.3.9,
// upcounting); so a compare value beyond ARR keeps mode 1 active and 0 keeps
// it inactive.
void GeneralPurposeTimer::followCompareModes()
{
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (!outputCompare(ch)) {
            continue;
        }
        const bool below = counter() < activeCompare_[ch];
        switch (outputMode(ch)) {
        case ForceInactive: reference_[ch] = false; break;
        case ForceActive: reference_[ch] = true; break;
        case Pwm1: reference_[ch] = below; break;
        case Pwm2: reference_[ch] = !below; break;
        default: break;
        }
    }
}

bool GeneralPurposeTimer::channelDrives(unsigned channel) const
{
    return outputCompare(channel) && regs_.isSet(CCE(channel));
}

// OCx is OCxREF, inverted when CCxP is set (RM0008 §15.4.9).
bool GeneralPurposeTimer::channelOutput(unsigned channel) const
{
    return reference_[channel] != regs_.isSet(CCP(channel));
}

void GeneralPurposeTimer::outputsMayHaveChanged()
{
    bool changed = false;
    for (unsigned ch = 0; ch < kChannels; ch++) {
        const bool drives = channelDrives(ch);
        const bool output = channelOutput(ch);
        changed = changed || drives != drives_[ch] || output != outputs_[ch];
        drives_[ch] = drives;
        outputs_[ch] = output;
    }
    if (changed) {
        outputChanged_();
    }
}

void GeneralPurposeTimer::clockChanged()
{
    if (running_) {
        restartCounting(counter());
        scheduleCompare();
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
        // CCxG: the match event by software, on an output channel its flag.
        for (unsigned ch = 0; ch < kChannels; ch++) {
            if (CCG(ch).isSetIn(w.written) && outputCompare(ch)) {
                regs_.set(CCIF(ch), true);
            }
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
        for (unsigned ch = 0; ch < kChannels; ch++) {
            if (offset == CCR[ch] && !regs_.isSet(OCPE(ch))) {
                loadCompare(ch);  // without preload the value counts at once
            }
        }
        break;
    }
    scheduleCompare();
    followCompareModes();
    outputsMayHaveChanged();
    updateInterrupts();
}

// The update event and the output compare matches request interrupts, and
// only a counting timer makes them.
bool GeneralPurposeTimer::interruptMayRise(size_t) const
{
    bool enabled = regs_.isSet(DIER_UIE);
    for (unsigned ch = 0; ch < kChannels; ch++) {
        enabled = enabled || regs_.isSet(CCIE(ch));
    }
    return interrupt_.level() || (running_ && enabled);
}

void GeneralPurposeTimer::updateInterrupts()
{
    bool level = regs_.isSet(SR_UIF) && regs_.isSet(DIER_UIE);
    for (unsigned ch = 0; ch < kChannels; ch++) {
        level = level || (regs_.isSet(CCIF(ch)) && regs_.isSet(CCIE(ch)));
    }
    interrupt_.set(level);
}

}  // namespace sim
