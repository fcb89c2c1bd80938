#include "sim/periph/adc.h"

#include <algorithm>
#include <string>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

// RM0008 §11.12. The status flags are rc_w0; STRT and JSTRT only report.
constexpr Register SR{0x00, "SR"};
constexpr FieldSpec SR_AWD = SR.field("AWD", 0, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_EOC = SR.field("EOC", 1, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_JEOC = SR.field("JEOC", 2, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_JSTRT = SR.field("JSTRT", 3, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_STRT = SR.field("STRT", 4, 1, A::ClearOnWrite0);

constexpr Register CR1{0x04, "CR1"};
constexpr FieldSpec CR1_AWDCH = CR1.field("AWDCH", 0, 5, A::ReadWrite);
constexpr FieldSpec CR1_EOCIE = CR1.field("EOCIE", 5, 1, A::ReadWrite);
constexpr FieldSpec CR1_AWDIE = CR1.field("AWDIE", 6, 1, A::ReadWrite);
constexpr FieldSpec CR1_JEOCIE = CR1.field("JEOCIE", 7, 1, A::ReadWrite);
constexpr FieldSpec CR1_SCAN = CR1.field("SCAN", 8, 1, A::ReadWrite);
constexpr FieldSpec CR1_AWDSGL = CR1.field("AWDSGL", 9, 1, A::ReadWrite);
constexpr FieldSpec CR1_JAWDEN = CR1.field("JAWDEN", 22, 1, A::ReadWrite);
constexpr FieldSpec CR1_AWDEN = CR1.field("AWDEN", 23, 1, A::ReadWrite);

constexpr Register CR2{0x08, "CR2"};
constexpr FieldSpec CR2_ADON = CR2.field("ADON", 0, 1, A::ReadWrite);
constexpr FieldSpec CR2_CONT = CR2.field("CONT", 1, 1, A::ReadWrite);
constexpr FieldSpec CR2_CAL = CR2.field("CAL", 2, 1, A::ReadWrite);
constexpr FieldSpec CR2_RSTCAL = CR2.field("RSTCAL", 3, 1, A::ReadWrite);
constexpr FieldSpec CR2_DMA = CR2.field("DMA", 8, 1, A::ReadWrite);
constexpr FieldSpec CR2_ALIGN = CR2.field("ALIGN", 11, 1, A::ReadWrite);
constexpr FieldSpec CR2_JEXTSEL = CR2.field("JEXTSEL", 12, 3, A::ReadWrite);
constexpr FieldSpec CR2_JEXTTRIG = CR2.field("JEXTTRIG", 15, 1, A::ReadWrite);
constexpr FieldSpec CR2_EXTSEL = CR2.field("EXTSEL", 17, 3, A::ReadWrite);
constexpr FieldSpec CR2_EXTTRIG = CR2.field("EXTTRIG", 20, 1, A::ReadWrite);
constexpr FieldSpec CR2_JSWSTART = CR2.field("JSWSTART", 21, 1, A::ReadWrite);
constexpr FieldSpec CR2_SWSTART = CR2.field("SWSTART", 22, 1, A::ReadWrite);
constexpr FieldSpec CR2_TSVREFE = CR2.field("TSVREFE", 23, 1, A::ReadWrite);
// EXTSEL = JEXTSEL = 111: the SWSTART / JSWSTART bit.
constexpr uint32_t kSoftwareTrigger = 7;

constexpr Register SMPR1{0x0C, "SMPR1"};
constexpr Register SMPR2{0x10, "SMPR2"};
constexpr unsigned kChannels = 18;
constexpr std::array<Register, 4> JOFR = {Register{0x14, "JOFR1"}, Register{0x18, "JOFR2"},
                                          Register{0x1C, "JOFR3"}, Register{0x20, "JOFR4"}};
constexpr Register HTR{0x24, "HTR"};
constexpr FieldSpec HTR_HT = HTR.field("HT", 0, 12, A::ReadWrite, 0xFFF);
constexpr Register LTR{0x28, "LTR"};
constexpr FieldSpec LTR_LT = LTR.field("LT", 0, 12, A::ReadWrite);
constexpr Register SQR1{0x2C, "SQR1"};
constexpr FieldSpec SQR1_L = SQR1.field("L", 20, 4, A::ReadWrite);
constexpr Register SQR2{0x30, "SQR2"};
constexpr Register SQR3{0x34, "SQR3"};
constexpr Register JSQR{0x38, "JSQR"};
constexpr FieldSpec JSQR_JL = JSQR.field("JL", 20, 2, A::ReadWrite);
constexpr std::array<Register, 4> JDR = {Register{0x3C, "JDR1"}, Register{0x40, "JDR2"}, Register{0x44, "JDR3"},
                                         Register{0x48, "JDR4"}};
// ADC2DATA (bits 31:16) holds ADC2's result in the dual modes only.
constexpr Register DR{0x4C, "DR"};
constexpr FieldSpec DR_DATA = DR.field("DATA", 0, 16, A::ReadOnly);

// SMP0..SMP9 in SMPR2, SMP10..SMP17 in SMPR1: three bits a channel.
constexpr std::array<FieldSpec, kChannels> SMP = {
    SMPR2.field("SMP0", 0, 3, A::ReadWrite),
    SMPR2.field("SMP1", 3, 3, A::ReadWrite),
    SMPR2.field("SMP2", 6, 3, A::ReadWrite),
    SMPR2.field("SMP3", 9, 3, A::ReadWrite),
    SMPR2.field("SMP4", 12, 3, A::ReadWrite),
    SMPR2.field("SMP5", 15, 3, A::ReadWrite),
    SMPR2.field("SMP6", 18, 3, A::ReadWrite),
    SMPR2.field("SMP7", 21, 3, A::ReadWrite),
    SMPR2.field("SMP8", 24, 3, A::ReadWrite),
    SMPR2.field("SMP9", 27, 3, A::ReadWrite),
    SMPR1.field("SMP10", 0, 3, A::ReadWrite),
    SMPR1.field("SMP11", 3, 3, A::ReadWrite),
    SMPR1.field("SMP12", 6, 3, A::ReadWrite),
    SMPR1.field("SMP13", 9, 3, A::ReadWrite),
    SMPR1.field("SMP14", 12, 3, A::ReadWrite),
    SMPR1.field("SMP15", 15, 3, A::ReadWrite),
    SMPR1.field("SMP16", 18, 3, A::ReadWrite),
    SMPR1.field("SMP17", 21, 3, A::ReadWrite),
};

// The regular sequence by rank: SQ1..SQ6 in SQR3, SQ7..SQ12 in SQR2,
// SQ13..SQ16 in SQR1 beside the length L (conversions - 1).
constexpr std::array<FieldSpec, 16> SQ = {
    SQR3.field("SQ1", 0, 5, A::ReadWrite),
    SQR3.field("SQ2", 5, 5, A::ReadWrite),
    SQR3.field("SQ3", 10, 5, A::ReadWrite),
    SQR3.field("SQ4", 15, 5, A::ReadWrite),
    SQR3.field("SQ5", 20, 5, A::ReadWrite),
    SQR3.field("SQ6", 25, 5, A::ReadWrite),
    SQR2.field("SQ7", 0, 5, A::ReadWrite),
    SQR2.field("SQ8", 5, 5, A::ReadWrite),
    SQR2.field("SQ9", 10, 5, A::ReadWrite),
    SQR2.field("SQ10", 15, 5, A::ReadWrite),
    SQR2.field("SQ11", 20, 5, A::ReadWrite),
    SQR2.field("SQ12", 25, 5, A::ReadWrite),
    SQR1.field("SQ13", 0, 5, A::ReadWrite),
    SQR1.field("SQ14", 5, 5, A::ReadWrite),
    SQR1.field("SQ15", 10, 5, A::ReadWrite),
    SQR1.field("SQ16", 15, 5, A::ReadWrite),
};

constexpr std::array<FieldSpec, 4> JSQ = {
    JSQR.field("JSQ1", 0, 5, A::ReadWrite),
    JSQR.field("JSQ2", 5, 5, A::ReadWrite),
    JSQR.field("JSQ3", 10, 5, A::ReadWrite),
    JSQR.field("JSQ4", 15, 5, A::ReadWrite),
};

constexpr std::array<FieldSpec, 4> JOFFSET = {
    JOFR[0].field("JOFFSET", 0, 12, A::ReadWrite),
    JOFR[1].field("JOFFSET", 0, 12, A::ReadWrite),
    JOFR[2].field("JOFFSET", 0, 12, A::ReadWrite),
    JOFR[3].field("JOFFSET", 0, 12, A::ReadWrite),
};
constexpr std::array<FieldSpec, 4> JDATA = {
    JDR[0].field("JDATA", 0, 16, A::ReadOnly),
    JDR[1].field("JDATA", 0, 16, A::ReadOnly),
    JDR[2].field("JDATA", 0, 16, A::ReadOnly),
    JDR[3].field("JDATA", 0, 16, A::ReadOnly),
};

// SMPx: 1.5, 7.5, 13.5, 28.5, 41.5, 55.5, 71.5 or 239.5 cycles, in half
// cycles; the conversion adds 12.5 cycles.
constexpr std::array<unsigned, 8> kSampleHalfCycles = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr unsigned kConversionHalfCycles = 25;

// Adds to `declaration` the fields among `fields` declared from its register, in their order.
template <size_t N>
void addFields(RegisterSpec& declaration, const std::array<FieldSpec, N>& fields)
{
    for (const FieldSpec& field : fields) {
        if (field.offset == declaration.reg.offset) {
            declaration.fields.push_back(field);
        }
    }
}

std::vector<RegisterSpec> layout()
{
    std::vector<RegisterSpec> all = {
        {SR, {SR_AWD, SR_EOC, SR_JEOC, SR_JSTRT, SR_STRT}},
        {CR1,
         {CR1_AWDCH, CR1_EOCIE, CR1_AWDIE, CR1_JEOCIE, CR1_SCAN, CR1_AWDSGL,
          CR1.unmodelled("JAUTO", 10, 1, "the injected group converted after the regular one"),
          CR1.unmodelled("DISCEN", 11, 1, "discontinuous mode: the whole regular sequence is converted"),
          CR1.unmodelled("JDISCEN", 12, 1, "discontinuous mode: the whole injected sequence is converted"),
          CR1.unmodelled("DISCNUM", 13, 3, "discontinuous mode's channel count"),
          CR1.unmodelled("DUALMOD", 16, 4, "the dual modes with ADC2"), CR1_JAWDEN, CR1_AWDEN}},
        {CR2,
         {CR2_ADON, CR2_CONT, CR2_CAL, CR2_RSTCAL, CR2_DMA, CR2_ALIGN, CR2_JEXTSEL, CR2_JEXTTRIG, CR2_EXTSEL,
          CR2_EXTTRIG, CR2_JSWSTART, CR2_SWSTART, CR2_TSVREFE}},
        {SMPR1, {}},
        {SMPR2, {}},
    };
    addFields(all[3], SMP);
    addFields(all[4], SMP);
    for (size_t n = 0; n < JOFR.size(); n++) {
        all.push_back({JOFR[n], {JOFFSET[n]}});
    }
    all.push_back({HTR, {HTR_HT}});
    all.push_back({LTR, {LTR_LT}});
    for (const Register& reg : {SQR1, SQR2, SQR3}) {
        all.push_back({reg, {}});
        addFields(all.back(), SQ);
    }
    all[all.size() - 3].fields.push_back(SQR1_L);
    all.push_back({JSQR, {JSQ[0], JSQ[1], JSQ[2], JSQ[3], JSQR_JL}});
    for (size_t n = 0; n < JDR.size(); n++) {
        all.push_back({JDR[n], {JDATA[n]}});
    }
    all.push_back({DR, {DR_DATA}});
    return all;
}

}  // namespace

Adc::Adc(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      pins_(row.pins),
      conversionTimer_(context.scheduler, [this] { conversionDone(); }),
      calibrationTimer_(context.scheduler, [this] { calibrationDone(); }),
      resetCalibrationTimer_(context.scheduler, [this] { calibrationResetDone(); })
{
}

void Adc::reset()
{
    Peripheral::reset();
    conversionTimer_.cancel();
    calibrationTimer_.cancel();
    resetCalibrationTimer_.cancel();
    readyAt_ = 0;
    regularRunning_ = false;
    regularRank_ = 0;
    injectedRunning_ = false;
    injectedRank_ = 0;
    updateInterrupts();
}

uint32_t Adc::codeOf(uint32_t microvolts)
{
    const uint64_t scaled = (2 * uint64_t{microvolts} * kFullScale + kReferenceMicrovolts) / (2 * kReferenceMicrovolts);
    return static_cast<uint32_t>(std::min<uint64_t>(scaled, kFullScale));
}

Time Adc::conversionTime(unsigned channel) const
{
    const unsigned halfCycles = kSampleHalfCycles[regs_.value(SMP[channel])] + kConversionHalfCycles;
    return rcc_.adcPeriod() * halfCycles / 2;
}

uint32_t Adc::readRegister(uint32_t offset)
{
    const uint32_t value = regs_.read(offset);
    // Reading DR ends the conversion's EOC (RM0008 §11.12.1), which drops
    // the DMA request when the reader is DMA1 itself.
    if (offset == DR && regs_.isSet(SR_EOC)) {
        regs_.set(SR_EOC, false);
        noteReadSideEffect();
        updateInterrupts();
    }
    return value;
}

void Adc::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == CR2) {
        writeControl2(w);
    }
    updateInterrupts();
}

// RM0008 §11.12.3. ADON's first set wakes the converter; writing ADON = 1
// again, with no other bit of CR2 changed, starts the regular group (any
// other change alongside it must not start a conversion by mistake).
void Adc::writeControl2(const RegisterFile::WriteResult& w)
{
    const uint32_t rising = w.after & ~w.before;
    const bool wasOn = CR2_ADON.isSetIn(w.before);
    if (CR2_ADON.isSetIn(w.before & ~w.after)) {
        powerDown();
    }
    if (CR2_ADON.isSetIn(rising)) {
        readyAt_ = now() + kStabilisation;
    }
    reportTriggers(w.after);
    if (wasOn && CR2_ADON.isSetIn(w.written) && w.after == w.before) {
        startRegular();
    }
    if (CR2_RSTCAL.isSetIn(rising)) {
        resetCalibrationTimer_.scheduleIn(rcc_.adcPeriod() * kResetCalibrationCycles);
    }
    if (CR2_CAL.isSetIn(rising)) {
        if (CR2_ADON.isSetIn(w.after)) {
            calibrationTimer_.scheduleAt(std::max(now(), readyAt_) + rcc_.adcPeriod() * kCalibrationCycles);
        } else {
            guestError("CAL", "CAL set with ADON clear: no calibration runs and CAL stays set");
        }
    }
    // SWSTART and JSWSTART start their group only when the software trigger
    // is selected and enabled; otherwise they stay set and nothing starts.
    const bool software = CR2_EXTTRIG.isSetIn(w.after) && CR2_EXTSEL.in(w.after) == kSoftwareTrigger;
    if (CR2_SWSTART.isSetIn(w.written)) {
        if (!software) {
            guestError("SWSTART", "SWSTART set without EXTTRIG and EXTSEL = 111: no conversion starts");
        } else if (CR2_ADON.isSetIn(w.after)) {
            startRegular();
        }
    }
    const bool softwareInjected = CR2_JEXTTRIG.isSetIn(w.after) && CR2_JEXTSEL.in(w.after) == kSoftwareTrigger;
    if (CR2_JSWSTART.isSetIn(w.written)) {
        if (!softwareInjected) {
            guestError("JSWSTART", "JSWSTART set without JEXTTRIG and JEXTSEL = 111: no conversion starts");
        } else if (CR2_ADON.isSetIn(w.after)) {
            startInjected();
        }
    }
    if (!CR2_ADON.isSetIn(w.after) && (CR2_SWSTART.isSetIn(w.written) || CR2_JSWSTART.isSetIn(w.written))) {
        guestError("ADON", "a conversion started with ADON clear: nothing is converted");
    }
}

void Adc::reportTriggers(uint32_t cr2)
{
    if (CR2_EXTTRIG.isSetIn(cr2) && CR2_EXTSEL.in(cr2) != kSoftwareTrigger) {
        diagnostics().report(Diagnostics::Kind::Unimplemented, name() + ".EXTSEL",
                             name() + ": the regular group's external trigger (EXTSEL " +
                                 std::to_string(CR2_EXTSEL.in(cr2)) + ") is not modelled; only SWSTART starts it");
    }
    if (CR2_JEXTTRIG.isSetIn(cr2) && CR2_JEXTSEL.in(cr2) != kSoftwareTrigger) {
        diagnostics().report(Diagnostics::Kind::Unimplemented, name() + ".JEXTSEL",
                             name() + ": the injected group's external trigger (JEXTSEL " +
                                 std::to_string(CR2_JEXTSEL.in(cr2)) + ") is not modelled; only JSWSTART starts it");
    }
}

// ADON cleared: the converter stops where it is; the calibration started
// before goes on (the manual says nothing of it).
void Adc::powerDown()
{
    conversionTimer_.cancel();
    regularRunning_ = false;
    injectedRunning_ = false;
}

void Adc::startRegular()
{
    regs_.set(CR2_SWSTART, false);
    if (regularRunning_) {
        return;  // a trigger during the sequence is not remembered
    }
    regularRunning_ = true;
    regularRank_ = 0;
    if (!conversionTimer_.pending()) {
        convertNext();
    }
}

// An injected trigger during a regular conversion cuts it short; the regular
// sequence goes on from that channel once the injected group is done
// (RM0008 §11.3.9).
void Adc::startInjected()
{
    regs_.set(CR2_JSWSTART, false);
    if (injectedRunning_) {
        return;
    }
    injectedRunning_ = true;
    injectedRank_ = 0;
    conversionTimer_.cancel();
    convertNext();
}

// The injected group goes before the regular one. A conversion starts no
// earlier than tSTAB after the converter was woken.
void Adc::convertNext()
{
    if (!injectedRunning_ && !regularRunning_) {
        return;
    }
    converting_ = injectedRunning_ ? Group::Injected : Group::Regular;
    const unsigned rank = converting_ == Group::Injected ? injectedRank_ : regularRank_;
    regs_.set(converting_ == Group::Injected ? SR_JSTRT : SR_STRT, true);
    conversionTimer_.scheduleAt(std::max(now(), readyAt_) + conversionTime(channelAt(converting_, rank)));
}

void Adc::conversionDone()
{
    const Group group = converting_;
    const unsigned channel = channelAt(group, group == Group::Injected ? injectedRank_ : regularRank_);
    const uint32_t code = codeOf(microvoltsOf(channel));
    watch(group, channel, code);
    if (group == Group::Injected) {
        finishInjected(code);
    } else {
        finishRegular(code);
    }
    convertNext();
    updateInterrupts();
}

// DR holds the code right aligned, or shifted to bits 15:4 with ALIGN.
void Adc::finishRegular(uint32_t code)
{
    regs_.assign(DR_DATA, regs_.isSet(CR2_ALIGN) ? code << 4 : code);
    regs_.set(SR_EOC, true);
    if (++regularRank_ < regularLength()) {
        return;
    }
    regularRank_ = 0;
    regularRunning_ = regs_.isSet(CR2_CONT);
}

// JDRx holds the code less JOFFSETx as a signed 16-bit value: right aligned
// with the sign extended, or left aligned with the sign in bit 15 (RM0008
// §11.5, Figures 31 and 32). The first conversion of the group goes to JDR1.
void Adc::finishInjected(uint32_t code)
{
    const int32_t difference = static_cast<int32_t>(code) - static_cast<int32_t>(regs_.value(JOFFSET[injectedRank_]));
    const uint32_t aligned = static_cast<uint32_t>(regs_.isSet(CR2_ALIGN) ? difference * 8 : difference);
    regs_.assign(JDATA[injectedRank_], aligned & 0xFFFF);
    if (++injectedRank_ < injectedLength()) {
        return;
    }
    injectedRank_ = 0;
    injectedRunning_ = false;
    regs_.set(SR_JEOC, true);
}

// The analog watchdog (RM0008 §11.3.7) on the 12-bit code, before alignment
// and offset: all channels of the enabled groups, or AWDCH alone with AWDSGL.
void Adc::watch(Group group, unsigned channel, uint32_t code)
{
    const bool enabled = regs_.isSet(group == Group::Injected ? CR1_JAWDEN : CR1_AWDEN);
    const bool watched = !regs_.isSet(CR1_AWDSGL) || regs_.value(CR1_AWDCH) == channel;
    if (enabled && watched && (code > regs_.value(HTR_HT) || code < regs_.value(LTR_LT))) {
        regs_.set(SR_AWD, true);
    }
}

// Without SCAN a group converts its first channel only.
unsigned Adc::regularLength() const { return regs_.isSet(CR1_SCAN) ? regs_.value(SQR1_L) + 1 : 1; }
unsigned Adc::injectedLength() const { return regs_.isSet(CR1_SCAN) ? regs_.value(JSQR_JL) + 1 : 1; }

// An injected sequence of JL + 1 conversions takes the last JL + 1 of
// JSQ1..JSQ4 (RM0008 §11.12.12: with JL = 0 only JSQ4).
unsigned Adc::channelAt(Group group, unsigned rank) const
{
    if (group == Group::Regular) {
        return regs_.value(SQ[rank]) % kChannels;
    }
    const unsigned first = JSQ.size() - injectedLength();
    return regs_.value(JSQ[first + rank]) % kChannels;
}

uint32_t Adc::microvoltsOf(unsigned channel)
{
    if (channel == kTemperatureChannel || channel == kVrefintChannel) {
        if (!regs_.isSet(CR2_TSVREFE)) {
            guestError("TSVREFE", "channel " + std::to_string(channel) + " converted with TSVREFE clear: it reads 0 V");
            return 0;
        }
        if (channel == kVrefintChannel) {
            return kVrefintMicrovolts;
        }
        const int64_t volts = int64_t{kSensorAt25CMicrovolts} - int64_t{temperature_ - 25} * kSensorSlopeMicrovoltsPerC;
        return static_cast<uint32_t>(std::clamp<int64_t>(volts, 0, kReferenceMicrovolts));
    }
    if (channel >= pins_.size() || !pinVoltage_) {
        return 0;
    }
    return pinVoltage_(pins_[channel]);
}

void Adc::calibrationDone()
{
    regs_.set(CR2_CAL, false);
    regs_.assign(DR_DATA, kCalibrationCode);
}

void Adc::calibrationResetDone() { regs_.set(CR2_RSTCAL, false); }

bool Adc::interruptMayRise(size_t) const
{
    const uint32_t cr1 = regs_.get(CR1);
    const bool watching = CR1_AWDIE.isSetIn(cr1) && (CR1_AWDEN.isSetIn(cr1) || CR1_JAWDEN.isSetIn(cr1));
    return interrupt_.level() || (regularRunning_ && (CR1_EOCIE.isSetIn(cr1) || watching)) ||
           (injectedRunning_ && (CR1_JEOCIE.isSetIn(cr1) || watching));
}

void Adc::updateInterrupts()
{
    const uint32_t sr = regs_.get(SR);
    const uint32_t cr1 = regs_.get(CR1);
    interrupt_.set((SR_EOC.isSetIn(sr) && CR1_EOCIE.isSetIn(cr1)) || (SR_JEOC.isSetIn(sr) && CR1_JEOCIE.isSetIn(cr1)) ||
                   (SR_AWD.isSetIn(sr) && CR1_AWDIE.isSetIn(cr1)));
    regularRequest_.set(SR_EOC.isSetIn(sr) && regs_.isSet(CR2_DMA));
}

}  // namespace sim
