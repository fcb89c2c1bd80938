#include "sim/periph/general_purpose_timer.h"

#include <algorithm>
#include <string>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CR1{0x00, "CR1"};
constexpr FieldSpec CR1_CEN = CR1.field("CEN", 0, 1, A::ReadWrite);
constexpr FieldSpec CR1_UDIS = CR1.field("UDIS", 1, 1, A::ReadWrite);
constexpr FieldSpec CR1_URS = CR1.field("URS", 2, 1, A::ReadWrite);
constexpr FieldSpec CR1_OPM = CR1.field("OPM", 3, 1, A::ReadWrite);
constexpr FieldSpec CR1_ARPE = CR1.field("ARPE", 7, 1, A::ReadWrite);
constexpr FieldSpec CR1_CKD = CR1.field("CKD", 8, 2, A::ReadWrite);
constexpr Register CR2{0x04, "CR2"};
constexpr FieldSpec CR2_CCDS = CR2.field("CCDS", 3, 1, A::ReadWrite);
constexpr Register SMCR{0x08, "SMCR"};
constexpr Register DIER{0x0C, "DIER"};
constexpr FieldSpec DIER_UIE = DIER.field("UIE", 0, 1, A::ReadWrite);
constexpr FieldSpec DIER_UDE = DIER.field("UDE", 8, 1, A::ReadWrite);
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
// each (§15.4.9). Above CCxS a channel's byte reads as its output compare
// fields or its input capture fields, as CCxS says: both are declared over
// the same bits, and the model reports the unmodelled ones only in the mode
// that gives them a meaning.
using Names = const char* const[GeneralPurposeTimer::kChannels];
constexpr Names kCcsNames = {"CC1S", "CC2S", "CC3S", "CC4S"};
constexpr Names kOcfeNames = {"OC1FE", "OC2FE", "OC3FE", "OC4FE"};
constexpr Names kOcpeNames = {"OC1PE", "OC2PE", "OC3PE", "OC4PE"};
constexpr Names kOcmNames = {"OC1M", "OC2M", "OC3M", "OC4M"};
constexpr Names kOcceNames = {"OC1CE", "OC2CE", "OC3CE", "OC4CE"};
constexpr Names kIcpscNames = {"IC1PSC", "IC2PSC", "IC3PSC", "IC4PSC"};
constexpr Names kIcfNames = {"IC1F", "IC2F", "IC3F", "IC4F"};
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
constexpr FieldSpec OCFE(unsigned ch) { return ccmr(ch).field(kOcfeNames[ch], ccmrShift(ch) + 2, 1, A::ReadWrite); }
constexpr FieldSpec OCPE(unsigned ch) { return ccmr(ch).field(kOcpeNames[ch], ccmrShift(ch) + 3, 1, A::ReadWrite); }
constexpr FieldSpec OCM(unsigned ch) { return ccmr(ch).field(kOcmNames[ch], ccmrShift(ch) + 4, 3, A::ReadWrite); }
constexpr FieldSpec OCCE(unsigned ch) { return ccmr(ch).field(kOcceNames[ch], ccmrShift(ch) + 7, 1, A::ReadWrite); }
constexpr FieldSpec ICPSC(unsigned ch) { return ccmr(ch).field(kIcpscNames[ch], ccmrShift(ch) + 2, 2, A::ReadWrite); }
constexpr FieldSpec ICF(unsigned ch) { return ccmr(ch).field(kIcfNames[ch], ccmrShift(ch) + 4, 4, A::ReadWrite); }
constexpr FieldSpec CCE(unsigned ch) { return CCER.field(kCceNames[ch], 4 * ch, 1, A::ReadWrite); }
constexpr FieldSpec CCP(unsigned ch) { return CCER.field(kCcpNames[ch], 4 * ch + 1, 1, A::ReadWrite); }
constexpr FieldSpec CCIE(unsigned ch) { return DIER.field(kCcieNames[ch], 1 + ch, 1, A::ReadWrite); }
constexpr FieldSpec CCIF(unsigned ch) { return SR.field(kCcifNames[ch], 1 + ch, 1, A::ClearOnWrite0); }
constexpr FieldSpec CCOF(unsigned ch) { return SR.field(kCcofNames[ch], 9 + ch, 1, A::ClearOnWrite0); }
constexpr FieldSpec CCG(unsigned ch) { return EGR.field(kCcgNames[ch], 1 + ch, 1, A::WriteOnly); }
constexpr FieldSpec CCDE(unsigned ch) { return DIER.field(kCcdeNames[ch], 9 + ch, 1, A::ReadWrite); }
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

// CCxS: the channel's direction and, as an input, where it takes its signal.
enum ChannelSelection : uint32_t {
    Output = 0,
    OwnInput = 1,        // ICx on TIx
    NeighbourInput = 2,  // ICx on the other input of its pair: TI2 for CH1, TI1 for CH2, TI4 for CH3, TI3 for CH4
    TriggerInput = 3,    // ICx on TRC, the slave mode controller's trigger
};

// ICxF (RM0008 §15.4.7): N samples at fCK_INT or at fDTS divided down; an
// edge passes once N samples in a row have seen the new level. The model
// takes that as the level holding for N sampling periods from the edge,
// without the sampling clock's phase (so up to one sampling period early).
struct InputFilter {
    unsigned dtsDivider;  // 0: sampled at fCK_INT
    unsigned samples;
};
constexpr InputFilter kInputFilters[16] = {
    {0, 0},  {0, 2},  {0, 4},  {0, 8},  {2, 6},  {2, 8},  {4, 6},  {4, 8},
    {8, 6},  {8, 8},  {16, 5}, {16, 6}, {16, 8}, {32, 5}, {32, 6}, {32, 8},
};

// The 16-bit counter wraps from 0xFFFF to 0.
constexpr uint64_t kCounterWrap = uint64_t{CNT_CNT.mask()} + 1;

std::vector<FieldSpec> channelModes(unsigned first)
{
    std::vector<FieldSpec> fields;
    for (unsigned ch = first; ch < first + 2; ch++) {
        for (const FieldSpec& field : {CCS(ch), OCFE(ch), OCPE(ch), OCM(ch), OCCE(ch), ICPSC(ch), ICF(ch)}) {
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
         {DIER.unmodelled("TIE", 6, 1, "trigger interrupts"), DIER_UDE,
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
          CR1_OPM,
          CR1.unmodelled("DIR", 4, 1, "down-counting"),
          CR1.unmodelled("CMS", 5, 2, "centre-aligned counting"),
          CR1_ARPE,
          CR1_CKD}},
        {CR2,
         {CR2_CCDS, CR2.unmodelled("MMS", 4, 3, "the trigger output to other timers"),
          CR2.unmodelled("TI1S", 7, 1, "TI1 as the XOR of CH1, CH2 and CH3")}},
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
    for (unsigned input = 0; input < kChannels; input++) {
        filterTimers_[input] = std::make_unique<Timer>(context.scheduler, [this, input] { filterSettled(input); });
    }
    updateRequest_.onAcknowledge([this] { updateRequest_.set(false); });
    for (DmaRequest& request : channelRequests_) {
        request.onAcknowledge([&request] { request.set(false); });
    }
}

std::vector<DmaRequest*> GeneralPurposeTimer::dmaRequests()
{
    std::vector<DmaRequest*> requests = {&updateRequest_};
    for (DmaRequest& request : channelRequests_) {
        requests.push_back(&request);
    }
    return requests;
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
    for (unsigned input = 0; input < kChannels; input++) {
        filterTimers_[input]->cancel();
        filteredInputs_[input] = rawInputs_[input];
    }
    prescaledEdges_.fill(0);
    dropDisabledRequests();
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
// CCRx when OCxPE is); UIF is set unless URS keeps UG from doing so. In
// one-pulse mode it clears CEN, whether the overflow's or UG's: the counter
// stops at 0.
void GeneralPurposeTimer::updateEvent(bool fromUg)
{
    if (regs_.isSet(CR1_OPM)) {
        regs_.set(CR1_CEN, false);
        running_ = false;
    }
    activePrescaler_ = regs_.value(PSC_PSC);
    if (regs_.isSet(CR1_ARPE)) {
        activeReload_ = regs_.value(ARR_ARR);
    }
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (regs_.isSet(OCPE(ch))) {
            loadCompare(ch);
        }
    }
    // URS keeps UG from setting UIF and from requesting DMA alike.
    if (fromUg && regs_.isSet(CR1_URS)) {
        return;
    }
    regs_.set(SR_UIF, true);
    if (regs_.isSet(DIER_UDE)) {
        updateRequest_.set(true);
    }
    if (regs_.isSet(CR2_CCDS)) {
        for (unsigned ch = 0; ch < kChannels; ch++) {
            if (regs_.isSet(CCDE(ch))) {
                channelRequests_[ch].set(true);
            }
        }
    }
}

bool GeneralPurposeTimer::outputCompare(unsigned channel) const { return regs_.value(CCS(channel)) == Output; }

// The input a capture channel takes (0 for TI1); none for an output channel
// or one on TRC.
std::optional<unsigned> GeneralPurposeTimer::captureInput(unsigned channel) const
{
    switch (regs_.value(CCS(channel))) {
    case OwnInput: return channel;
    case NeighbourInput: return channel ^ 1;
    default: return std::nullopt;
    }
}

// TIx's filter is ICxF of channel x, whichever channel captures from it; fDTS
// is fCK_INT divided by CKD (1, 2, 4; the reserved 11 taken as 4).
Time GeneralPurposeTimer::filterDelay(unsigned input) const
{
    const InputFilter& filter = kInputFilters[regs_.value(ICF(input))];
    const Time internal = rcc_.timerPeriod(bus_);
    if (filter.dtsDivider == 0) {
        return filter.samples * internal;
    }
    const Time dts = internal << std::min<uint32_t>(regs_.value(CR1_CKD), 2);
    return filter.samples * filter.dtsDivider * dts;
}

void GeneralPurposeTimer::inputChanged(unsigned input, bool level)
{
    rawInputs_[input] = level;
    const Time delay = filterDelay(input);
    if (delay == 0) {
        filterTimers_[input]->cancel();
        filteredInputChanged(input, level);
        return;
    }
    filterTimers_[input]->scheduleAt(now() + delay);  // a later change starts the count again
}

// The level held for the filter's time: an edge unless it is back where it was.
void GeneralPurposeTimer::filterSettled(unsigned input)
{
    if (rawInputs_[input] != filteredInputs_[input]) {
        filteredInputChanged(input, rawInputs_[input]);
    }
}

// An edge of TIx after its filter: every enabled capture channel on it whose
// polarity matches counts it (CCxP = 0 the rising edge, 1 the falling),
// and captures on every 1st, 2nd, 4th or 8th as ICxPSC says.
void GeneralPurposeTimer::filteredInputChanged(unsigned input, bool level)
{
    filteredInputs_[input] = level;
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (captureInput(ch) != input || !regs_.isSet(CCE(ch)) || level == regs_.isSet(CCP(ch))) {
            continue;
        }
        prescaledEdges_[ch]++;
        if (prescaledEdges_[ch] >= (1u << regs_.value(ICPSC(ch)))) {
            prescaledEdges_[ch] = 0;
            capture(ch);
        }
    }
    updateInterrupts();
}

// CNT into CCRx; CCxOF when the last capture's CCxIF was still set.
void GeneralPurposeTimer::capture(unsigned channel)
{
    regs_.assign(CCR_CCR(channel), counter());
    if (regs_.isSet(CCIF(channel))) {
        regs_.set(CCOF(channel), true);
    }
    compareEvent(channel);
}

// The capture/compare event: CCxIF, and the channel's DMA request unless
// CCDS moves it to the update event.
void GeneralPurposeTimer::compareEvent(unsigned channel)
{
    regs_.set(CCIF(channel), true);
    if (regs_.isSet(CCDE(channel)) && !regs_.isSet(CR2_CCDS)) {
        channelRequests_[channel].set(true);
    }
}

// A request whose enable was cleared goes away with it.
void GeneralPurposeTimer::dropDisabledRequests()
{
    if (!regs_.isSet(DIER_UDE)) {
        updateRequest_.set(false);
    }
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (!regs_.isSet(CCDE(ch))) {
            channelRequests_[ch].set(false);
        }
    }
}

// The fields of a channel's byte that only its current mode gives a meaning.
void GeneralPurposeTimer::reportUnmodelledModes()
{
    const auto report = [this](const FieldSpec& field, const char* missed) {
        const std::string key = name() + " " + (field.offset == CCMR1 ? CCMR1.name : CCMR2.name) + "." + field.name;
        diagnostics().report(Diagnostics::Kind::Unimplemented, key,
                             key + " is not modelled; the firmware may miss " + missed);
    };
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (outputCompare(ch)) {
            if (regs_.isSet(OCFE(ch))) {
                report(OCFE(ch), "the fast response to a trigger input");
            }
            if (regs_.isSet(OCCE(ch))) {
                report(OCCE(ch), "OCxREF cleared by the external trigger");
            }
        } else if (regs_.value(CCS(ch)) == TriggerInput) {
            report(CCS(ch), "captures on TRC, the slave mode controller's trigger");
        }
    }
}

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
    compareEvent(channel);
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
    const uint32_t count = counter();
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (!outputCompare(ch)) {
            continue;
        }
        const bool below = count < activeCompare_[ch];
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

// Reading a capture channel's CCRx clears its CCxIF (RM0008 §15.4.5).
uint32_t GeneralPurposeTimer::readRegister(uint32_t offset)
{
    if (offset == CNT) {
        noteReadSideEffect();  // the value moves with time
        return counter();
    }
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (offset == CCR[ch] && !outputCompare(ch) && regs_.isSet(CCIF(ch))) {
            noteReadSideEffect();
            regs_.set(CCIF(ch), false);
            updateInterrupts();
        }
    }
    return regs_.read(offset);
}

void GeneralPurposeTimer::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    for (unsigned ch = 0; ch < kChannels; ch++) {
        if (offset == CCR[ch] && !outputCompare(ch)) {
            return;  // a capture channel's CCRx is read-only
        }
    }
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
        // CCxG: the capture/compare event by software; a capture channel
        // captures CNT as at an edge.
        for (unsigned ch = 0; ch < kChannels; ch++) {
            if (!CCG(ch).isSetIn(w.written)) {
                continue;
            }
            if (outputCompare(ch)) {
                compareEvent(ch);
            } else {
                capture(ch);
            }
        }
        break;
    case CNT:
        count_.anchor(lastCountStep(), w.after);
        scheduleOverflow();
        break;
    case CCMR1:
    case CCMR2: reportUnmodelledModes(); break;
    case CCER:
        // The prescaler's count starts again while its channel is disabled (RM0008 §15.4.7, ICxPSC).
        for (unsigned ch = 0; ch < kChannels; ch++) {
            if (!regs_.isSet(CCE(ch))) {
                prescaledEdges_[ch] = 0;
            }
        }
        break;
    case DIER: dropDisabledRequests(); break;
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
// only a counting timer makes them; an enabled capture channel's edges may
// come from outside whether the counter runs or not.
bool GeneralPurposeTimer::interruptMayRise(size_t) const
{
    bool enabled = regs_.isSet(DIER_UIE);
    bool capturing = false;
    for (unsigned ch = 0; ch < kChannels; ch++) {
        enabled = enabled || regs_.isSet(CCIE(ch));
        capturing = capturing || (!outputCompare(ch) && regs_.isSet(CCE(ch)) && regs_.isSet(CCIE(ch)));
    }
    return interrupt_.level() || (running_ && enabled) || capturing;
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
