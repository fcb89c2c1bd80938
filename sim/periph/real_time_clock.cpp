#include "sim/periph/real_time_clock.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CRH{0x00, "CRH"};
constexpr FieldSpec CRH_SECIE = CRH.field("SECIE", 0, 1, A::ReadWrite);
constexpr FieldSpec CRH_ALRIE = CRH.field("ALRIE", 1, 1, A::ReadWrite);
constexpr FieldSpec CRH_OWIE = CRH.field("OWIE", 2, 1, A::ReadWrite);
constexpr Register CRL{0x04, "CRL"};
constexpr FieldSpec CRL_SECF = CRL.field("SECF", 0, 1, A::ClearOnWrite0);
constexpr FieldSpec CRL_ALRF = CRL.field("ALRF", 1, 1, A::ClearOnWrite0);
constexpr FieldSpec CRL_OWF = CRL.field("OWF", 2, 1, A::ClearOnWrite0);
constexpr FieldSpec CRL_RSF = CRL.field("RSF", 3, 1, A::ClearOnWrite0);
constexpr FieldSpec CRL_CNF = CRL.field("CNF", 4, 1, A::ReadWrite);
constexpr FieldSpec CRL_RTOFF = CRL.field("RTOFF", 5, 1, A::ReadOnly, 1);
constexpr Register PRLH{0x08, "PRLH"};
constexpr FieldSpec PRLH_PRL = PRLH.field("PRL", 0, 4, A::WriteOnly);
constexpr Register PRLL{0x0C, "PRLL"};
constexpr FieldSpec PRLL_PRL = PRLL.field("PRL", 0, 16, A::WriteOnly, 0x8000);
constexpr Register DIVH{0x10, "DIVH"};
constexpr FieldSpec DIVH_DIV = DIVH.field("DIV", 0, 4, A::ReadOnly);
constexpr Register DIVL{0x14, "DIVL"};
constexpr FieldSpec DIVL_DIV = DIVL.field("DIV", 0, 16, A::ReadOnly, 0x8000);
constexpr Register CNTH{0x18, "CNTH"};
constexpr FieldSpec CNTH_CNT = CNTH.field("CNT", 0, 16, A::ReadWrite);
constexpr Register CNTL{0x1C, "CNTL"};
constexpr FieldSpec CNTL_CNT = CNTL.field("CNT", 0, 16, A::ReadWrite);
constexpr Register ALRH{0x20, "ALRH"};
constexpr FieldSpec ALRH_ALR = ALRH.field("ALR", 0, 16, A::WriteOnly, 0xFFFF);
constexpr Register ALRL{0x24, "ALRL"};
constexpr FieldSpec ALRL_ALR = ALRL.field("ALR", 0, 16, A::WriteOnly, 0xFFFF);

constexpr uint32_t kPrlMask = 0xFFFFF;
constexpr uint32_t kResetPrl = 0x8000;
// A write operation takes at least three RTCCLK periods (RM0008 §18.3.4): the model takes three.
constexpr uint64_t kWriteOperationCycles = 3;

std::vector<RegisterSpec> layout()
{
    return {
        {CRH, {CRH_SECIE, CRH_ALRIE, CRH_OWIE}},
        {CRL, {CRL_SECF, CRL_ALRF, CRL_OWF, CRL_RSF, CRL_CNF, CRL_RTOFF}},
        {PRLH, {PRLH_PRL}},
        {PRLL, {PRLL_PRL}},
        {DIVH, {DIVH_DIV}},
        {DIVL, {DIVL_DIV}},
        {CNTH, {CNTH_CNT}},
        {CNTL, {CNTL_CNT}},
        {ALRH, {ALRH_ALR}},
        {ALRL, {ALRL_ALR}},
    };
}

// A 32-bit value with one of its halves replaced: the high one at the H
// register's offset, the low one at the L register's.
uint32_t withHalf(uint32_t whole, bool high, uint32_t half)
{
    return high ? (whole & 0x0000FFFFu) | (half << 16) : (whole & 0xFFFF0000u) | (half & 0xFFFFu);
}

}  // namespace

RealTimeClock::RealTimeClock(ModelContext& context, const Block& row, Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      tickTimer_(context.scheduler, [this] { tick(); }),
      writeTimer_(context.scheduler, [this] { finishWriteOperation(); }),
      syncTimer_(context.scheduler, [this] { regs_.set(CRL_RSF, true); })
{
    rcc.onBackupDomainReset([this] { powerOnReset(); });
}

// The APB side (CRH, CRL) resets; the prescaler and counter count on.
void RealTimeClock::reset()
{
    Peripheral::reset();
    writeTimer_.cancel();
    syncTimer_.cancel();
    newPrl_.reset();
    newCnt_.reset();
    newAlr_.reset();
    writeOperation_ = false;
    updateInterrupts();
    synchroniseLater();
}

void RealTimeClock::powerOnReset()
{
    tickTimer_.cancel();
    hz_ = 0;
    anchor_ = now();
    anchorCount_ = Count{kResetPrl, 0};
    prl_ = kResetPrl;
    alr_ = 0xFFFFFFFF;
    reset();
}

// RTCCLK periods are not whole time units (the LSE's 32.768 kHz): cycle n
// falls at the first time unit at or after n periods from the anchor, so
// the clock keeps its rate exactly over any length of run.
uint64_t RealTimeClock::cyclesAt(Time at) const
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(at - anchor_) * hz_ / kTimeUnitsPerSecond);
}

Time RealTimeClock::timeOfCycle(uint64_t cycle) const
{
    const unsigned __int128 units = static_cast<unsigned __int128>(cycle) * kTimeUnitsPerSecond;
    return anchor_ + static_cast<Time>((units + hz_ - 1) / hz_);
}

// DIV counts RTCCLK down from PRL; the cycle after it reached 0 reloads it
// and steps CNT (RM0008 §18.3.1: TR_CLK = RTCCLK / (PRL + 1)).
RealTimeClock::Count RealTimeClock::countAt(Time at) const
{
    if (hz_ == 0) {
        return anchorCount_;
    }
    const uint64_t cycles = cyclesAt(at);
    if (cycles <= anchorCount_.div) {
        return Count{anchorCount_.div - static_cast<uint32_t>(cycles), anchorCount_.cnt};
    }
    const uint64_t afterFirstReload = cycles - anchorCount_.div - 1;
    const uint64_t period = uint64_t{prl_} + 1;
    const uint64_t ticks = 1 + afterFirstReload / period;
    return Count{prl_ - static_cast<uint32_t>(afterFirstReload % period),
                 anchorCount_.cnt + static_cast<uint32_t>(ticks)};
}

void RealTimeClock::anchorAtLastEdge()
{
    const Count count = countAt(now());
    anchor_ = hz_ == 0 ? now() : timeOfCycle(cyclesAt(now()));
    anchorCount_ = count;
}

void RealTimeClock::scheduleTick()
{
    if (hz_ == 0) {
        tickTimer_.cancel();
        return;
    }
    const uint64_t cycles = cyclesAt(now());
    const uint64_t firstTick = uint64_t{anchorCount_.div} + 1;
    const uint64_t period = uint64_t{prl_} + 1;
    const uint64_t next = cycles < firstTick ? firstTick : firstTick + ((cycles - firstTick) / period + 1) * period;
    tickTimer_.scheduleAt(timeOfCycle(next));
}

// Each step of CNT sets SECF; reaching ALR sets ALRF and pulses EXTI line
// 17; wrapping to 0 sets OWF (RM0008 §18.3.2).
void RealTimeClock::tick()
{
    const uint32_t cnt = countAt(now()).cnt;
    regs_.set(CRL_SECF, true);
    if (cnt == alr_) {
        regs_.set(CRL_ALRF, true);
        alarm_();
    }
    if (cnt == 0) {
        regs_.set(CRL_OWF, true);
    }
    updateInterrupts();
    scheduleTick();
}

void RealTimeClock::clockChanged()
{
    const uint64_t hz = rcc_.rtcClockHz();
    if (hz != hz_) {
        anchorAtLastEdge();
        writeTimer_.cancel();
        syncTimer_.cancel();
        hz_ = hz;
        anchor_ = now();
        scheduleTick();
        if (writeOperation_) {
            startWriteOperation();
        }
    }
    synchroniseLater();
}

uint32_t RealTimeClock::debuggerRead(uint32_t offset) const
{
    const Count count = countAt(now());
    switch (offset) {
    case DIVH: return (count.div >> 16) & 0xF;
    case DIVL: return count.div & 0xFFFF;
    case CNTH: return count.cnt >> 16;
    case CNTL: return count.cnt & 0xFFFF;
    default: return regs_.get(offset);
    }
}

// The model's APB side reads DIV and CNT as they are now; RSF only says
// when software may trust them (a chip reads stale values before it rises).
uint32_t RealTimeClock::readRegister(uint32_t offset)
{
    switch (offset) {
    case DIVH:
    case DIVL:
    case CNTH:
    case CNTL: noteReadSideEffect(); return debuggerRead(offset);  // the value moves with time
    default: return regs_.read(offset);
    }
}

// Every RTC register is in the backup domain, behind DBP; none takes a
// write while the last write operation is under way (RTOFF = 0).
void RealTimeClock::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (!rcc_.backupDomainWritable()) {
        guestError("DBP", "written while PWR_CR.DBP = 0; ignored");
        return;
    }
    if (!regs_.isSet(CRL_RTOFF)) {
        guestError("RTOFF", "written while RTOFF = 0 (the last write still under way); ignored");
        return;
    }
    switch (offset) {
    case CRH: regs_.write(offset, value, laneMask); updateInterrupts(); break;
    case CRL: writeControlLow(value, laneMask); break;
    case PRLH:
    case PRLL:
    case CNTH:
    case CNTL:
    case ALRH:
    case ALRL: writeConfiguration(offset, value, laneMask); break;
    default: regs_.write(offset, value, laneMask); break;
    }
}

// PRL, CNT and ALR are written in configuration mode only (RM0008 §18.3.4).
void RealTimeClock::writeConfiguration(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (!regs_.isSet(CRL_CNF)) {
        guestError("CNF", "PRL, CNT or ALR written outside configuration mode (CNF = 0); ignored");
        return;
    }
    const uint32_t half = regs_.write(offset, value, laneMask).written & 0xFFFF;
    switch (offset) {
    case PRLH: newPrl_ = withHalf(newPrl_.value_or(prl_), true, half) & kPrlMask; break;
    case PRLL: newPrl_ = withHalf(newPrl_.value_or(prl_), false, half); break;
    case CNTH: newCnt_ = withHalf(newCnt_.value_or(countAt(now()).cnt), true, half); break;
    case CNTL: newCnt_ = withHalf(newCnt_.value_or(countAt(now()).cnt), false, half); break;
    case ALRH: newAlr_ = withHalf(newAlr_.value_or(alr_), true, half); break;
    default: newAlr_ = withHalf(newAlr_.value_or(alr_), false, half); break;
    }
}

void RealTimeClock::writeControlLow(uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(CRL, value, laneMask);
    if (CRL_CNF.isSetIn(w.before & ~w.after)) {
        writeOperation_ = true;
        startWriteOperation();
    }
    updateInterrupts();
    synchroniseLater();
}

// Leaving configuration mode starts the write operation; it needs RTCCLK.
void RealTimeClock::startWriteOperation()
{
    regs_.set(CRL_RTOFF, false);
    if (hz_ != 0) {
        writeTimer_.scheduleAt(timeOfCycle(cyclesAt(now()) + kWriteOperationCycles));
    }
}

// A new PRL applies from the next reload of DIV; a new CNT from now.
void RealTimeClock::finishWriteOperation()
{
    anchorAtLastEdge();
    if (newPrl_) {
        prl_ = *newPrl_;
    }
    if (newCnt_) {
        anchorCount_.cnt = *newCnt_;
    }
    if (newAlr_) {
        alr_ = *newAlr_;
    }
    newPrl_.reset();
    newCnt_.reset();
    newAlr_.reset();
    writeOperation_ = false;
    regs_.set(CRL_RTOFF, true);
    scheduleTick();
}

// RSF rises at the next RTCCLK edge once it is clear (RM0008 §18.4.2).
void RealTimeClock::synchroniseLater()
{
    if (!regs_.isSet(CRL_RSF) && hz_ != 0 && !syncTimer_.pending()) {
        syncTimer_.scheduleAt(timeOfCycle(cyclesAt(now()) + 1));
    }
}

bool RealTimeClock::interruptMayRise(size_t) const
{
    const bool enabled = regs_.isSet(CRH_SECIE) || regs_.isSet(CRH_ALRIE) || regs_.isSet(CRH_OWIE);
    return interrupt_.level() || (enabled && hz_ != 0);
}

void RealTimeClock::updateInterrupts()
{
    interrupt_.set((regs_.isSet(CRL_SECF) && regs_.isSet(CRH_SECIE)) ||
                   (regs_.isSet(CRL_ALRF) && regs_.isSet(CRH_ALRIE)) ||
                   (regs_.isSet(CRL_OWF) && regs_.isSet(CRH_OWIE)));
}

}  // namespace sim
