#include "sim/periph/i2c.h"

#include <algorithm>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

constexpr uint32_t CR1 = 0x00;
constexpr uint32_t CR2 = 0x04;
constexpr uint32_t OAR1 = 0x08;
constexpr uint32_t OAR2 = 0x0C;
constexpr uint32_t DR = 0x10;
constexpr uint32_t SR1 = 0x14;
constexpr uint32_t SR2 = 0x18;
constexpr uint32_t CCR = 0x1C;
constexpr uint32_t TRISE = 0x20;

constexpr uint32_t CR1_PE = 1u << 0;
constexpr uint32_t CR1_START = 1u << 8;
constexpr uint32_t CR1_STOP = 1u << 9;
constexpr uint32_t CR1_ACK = 1u << 10;
constexpr uint32_t CR1_POS = 1u << 11;
constexpr uint32_t CR1_PEC = 1u << 12;
constexpr uint32_t CR1_ALERT = 1u << 13;
constexpr uint32_t CR1_SWRST = 1u << 15;

constexpr uint32_t CR2_FREQ = 0x3F;
constexpr uint32_t CR2_ITERREN = 1u << 8;
constexpr uint32_t CR2_ITEVTEN = 1u << 9;
constexpr uint32_t CR2_ITBUFEN = 1u << 10;

constexpr uint32_t SR1_SB = 1u << 0;
constexpr uint32_t SR1_ADDR = 1u << 1;
constexpr uint32_t SR1_BTF = 1u << 2;
constexpr uint32_t SR1_ADD10 = 1u << 3;
constexpr uint32_t SR1_STOPF = 1u << 4;
constexpr uint32_t SR1_RXNE = 1u << 6;
constexpr uint32_t SR1_TXE = 1u << 7;
constexpr uint32_t SR1_BERR = 1u << 8;
constexpr uint32_t SR1_ARLO = 1u << 9;
constexpr uint32_t SR1_AF = 1u << 10;
constexpr uint32_t SR1_EVENTS = SR1_SB | SR1_ADDR | SR1_BTF | SR1_ADD10 | SR1_STOPF;
constexpr uint32_t SR1_BUFFER = SR1_RXNE | SR1_TXE;
constexpr uint32_t SR1_ERRORS = 0xDF00;  // BERR ARLO AF OVR PECERR TIMEOUT SMBALERT

constexpr uint32_t SR2_MSL = 1u << 0;
constexpr uint32_t SR2_BUSY = 1u << 1;
constexpr uint32_t SR2_TRA = 1u << 2;

constexpr uint32_t CCR_VALUE = 0xFFF;
constexpr uint32_t CCR_DUTY = 1u << 14;
constexpr uint32_t CCR_FS = 1u << 15;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CR1, "CR1",
         {{"PE", 0, 1, A::ReadWrite},
          {"SMBUS", 1, 1, A::Unmodelled},
          {"SMBTYPE", 3, 1, A::Unmodelled},
          {"ENARP", 4, 1, A::Unmodelled},
          {"ENPEC", 5, 1, A::Unmodelled},
          {"ENGC", 6, 1, A::Unmodelled},
          {"NOSTRETCH", 7, 1, A::Unmodelled},
          {"START", 8, 1, A::ReadWrite},
          {"STOP", 9, 1, A::ReadWrite},
          {"ACK", 10, 1, A::ReadWrite},
          {"POS", 11, 1, A::ReadWrite},
          {"PEC", 12, 1, A::Unmodelled},
          {"ALERT", 13, 1, A::Unmodelled},
          {"SWRST", 15, 1, A::ReadWrite}}},
        {CR2, "CR2",
         {{"FREQ", 0, 6, A::ReadWrite},
          {"ITERREN", 8, 1, A::ReadWrite},
          {"ITEVTEN", 9, 1, A::ReadWrite},
          {"ITBUFEN", 10, 1, A::ReadWrite},
          {"DMAEN", 11, 1, A::Unmodelled},
          {"LAST", 12, 1, A::Unmodelled}}},
        // Own addresses only matter in slave mode, which is not modelled.
        {OAR1, "OAR1", {{"ADD", 0, 10, A::ReadWrite}, {"KEEP1", 14, 1, A::ReadWrite}, {"ADDMODE", 15, 1, A::Unmodelled}}},
        {OAR2, "OAR2", {{"ENDUAL", 0, 1, A::Unmodelled}, {"ADD2", 1, 7, A::Unmodelled}}},
        {DR, "DR", {{"DR", 0, 8, A::ReadWrite}}},
        {SR1, "SR1",
         {{"SB", 0, 1, A::ReadOnly},
          {"ADDR", 1, 1, A::ReadOnly},
          {"BTF", 2, 1, A::ReadOnly},
          {"ADD10", 3, 1, A::ReadOnly},
          {"STOPF", 4, 1, A::ReadOnly},
          {"RxNE", 6, 1, A::ReadOnly},
          {"TxE", 7, 1, A::ReadOnly},
          {"BERR", 8, 1, A::ClearOnWrite0},
          {"ARLO", 9, 1, A::ClearOnWrite0},
          {"AF", 10, 1, A::ClearOnWrite0},
          {"OVR", 11, 1, A::ClearOnWrite0},
          {"PECERR", 12, 1, A::ClearOnWrite0},
          {"TIMEOUT", 14, 1, A::ClearOnWrite0},
          {"SMBALERT", 15, 1, A::ClearOnWrite0}}},
        {SR2, "SR2",
         {{"MSL", 0, 1, A::ReadOnly},
          {"BUSY", 1, 1, A::ReadOnly},
          {"TRA", 2, 1, A::ReadOnly},
          {"GENCALL", 4, 1, A::ReadOnly},
          {"SMBDEFAULT", 5, 1, A::ReadOnly},
          {"SMBHOST", 6, 1, A::ReadOnly},
          {"DUALF", 7, 1, A::ReadOnly},
          {"PEC", 8, 8, A::ReadOnly}}},
        {CCR, "CCR", {{"CCR", 0, 12, A::ReadWrite}, {"DUTY", 14, 1, A::ReadWrite}, {"F/S", 15, 1, A::ReadWrite}}},
        {TRISE, "TRISE", {{"TRISE", 0, 6, A::ReadWrite, 2}}},
    };
}

}  // namespace

I2c::I2c(ModelContext& context, const Rcc& rcc)
    : Peripheral("I2C1", layout(), context),
      rcc_(rcc),
      stepTimer_(context.scheduler, [this] { step(); }),
      sdaTimer_(context.scheduler, [this] { setSda(pendingSdaReleased_); })
{
}

void I2c::reset()
{
    Peripheral::reset();
    stepTimer_.cancel();
    sdaTimer_.cancel();
    phase_ = Phase::Idle;
    drFull_ = false;
    shiftPending_ = false;
    sbArmed_ = addrArmed_ = btfArmed_ = false;
    disablePending_ = false;
    sclOut_ = sdaOut_ = true;
    outputsChanged();
    // The line monitor sees the bus as it is now.
    setFlag(SR2, SR2_BUSY, !busScl_ || !busSda_);
    updateInterrupts();
}

bool I2c::master() const { return flag(SR2, SR2_MSL); }
bool I2c::busy() const { return flag(SR2, SR2_BUSY); }
bool I2c::requested(uint32_t cr1Bit) const { return flag(CR1, cr1Bit); }

// Standard mode: t_low = t_high = CCR periods of PCLK1. Fast mode: t_low = 2 x
// CCR, t_high = CCR, or 16 x CCR and 9 x CCR with DUTY (RM0008 I2C_CCR). Below
// the minimum the manual allows, the minimum is used.
Time I2c::lowTime() const
{
    const uint32_t ccr = regs_.get(CCR);
    const bool fast = (ccr & CCR_FS) != 0;
    const bool duty = fast && (ccr & CCR_DUTY) != 0;
    const uint64_t value = std::max<uint64_t>(ccr & CCR_VALUE, duty ? 1 : 4);
    return value * (fast ? (duty ? 16 : 2) : 1) * rcc_.pclk1Period();
}

Time I2c::highTime() const
{
    const uint32_t ccr = regs_.get(CCR);
    const bool fast = (ccr & CCR_FS) != 0;
    const bool duty = fast && (ccr & CCR_DUTY) != 0;
    const uint64_t value = std::max<uint64_t>(ccr & CCR_VALUE, duty ? 1 : 4);
    return value * (duty ? 9 : 1) * rcc_.pclk1Period();
}

// SDA changes a quarter of the low period after SCL falls: inside the data
// hold window at every standard-mode rate, well before the next rising edge.
Time I2c::dataHold() const { return lowTime() / 4; }

void I2c::setFlag(uint32_t offset, uint32_t mask, bool on)
{
    regs_.assign(offset, mask, on);
    if (offset == SR1 && !on) {
        sbArmed_ = sbArmed_ && (mask & SR1_SB) == 0;
        addrArmed_ = addrArmed_ && (mask & SR1_ADDR) == 0;
        btfArmed_ = btfArmed_ && (mask & SR1_BTF) == 0;
    }
}

void I2c::updateInterrupts()
{
    const uint32_t sr1 = regs_.get(SR1);
    const uint32_t cr2 = regs_.get(CR2);
    const bool events = (sr1 & SR1_EVENTS) != 0 || ((cr2 & CR2_ITBUFEN) != 0 && (sr1 & SR1_BUFFER) != 0);
    eventInterrupt_.set((cr2 & CR2_ITEVTEN) != 0 && events);
    errorInterrupt_.set((cr2 & CR2_ITERREN) != 0 && (sr1 & SR1_ERRORS) != 0);
}

void I2c::outputsChanged()
{
    if (outputListener_) {
        outputListener_();
    }
}

void I2c::setScl(bool released)
{
    if (released != sclOut_) {
        sclOut_ = released;
        outputsChanged();
    }
}

void I2c::setSda(bool released)
{
    sdaTimer_.cancel();
    if (released != sdaOut_) {
        sdaOut_ = released;
        outputsChanged();
    }
}

void I2c::pullSdaAfterHold(bool released)
{
    pendingSdaReleased_ = released;
    sdaTimer_.scheduleAt(std::max(now(), lowSince_ + dataHold()));
}

// ---------------------------------------------------------------------------
// Register accesses

uint32_t I2c::readRegister(uint32_t offset)
{
    switch (offset) {
    case SR1: {
        const uint32_t value = regs_.read(SR1);
        readSr1();
        return value;
    }
    case SR2: {
        const uint32_t value = regs_.read(SR2);
        readSr2();
        return value;
    }
    case DR: return readDr();
    default: return regs_.read(offset);
    }
}

// A clearing sequence is armed only by an SR1 read that saw its flag set.
void I2c::readSr1()
{
    const bool arming = (!sbArmed_ && flag(SR1, SR1_SB)) || (!addrArmed_ && flag(SR1, SR1_ADDR)) ||
                        (!btfArmed_ && flag(SR1, SR1_BTF));
    if (arming) {
        sbArmed_ = sbArmed_ || flag(SR1, SR1_SB);
        addrArmed_ = addrArmed_ || flag(SR1, SR1_ADDR);
        btfArmed_ = btfArmed_ || flag(SR1, SR1_BTF);
        noteReadSideEffect();
    }
}

void I2c::readSr2()
{
    if (addrArmed_ && flag(SR1, SR1_ADDR)) {
        noteReadSideEffect();
        setFlag(SR1, SR1_ADDR, false);
        updateInterrupts();
        if (phase_ == Phase::Stalled && stall_ == Stall::Address) {
            resumeAfterStall();
        }
    }
}

uint8_t I2c::readDr()
{
    const uint8_t value = static_cast<uint8_t>(regs_.get(DR));
    bool changed = false;
    if (btfArmed_ && flag(SR1, SR1_BTF)) {
        setFlag(SR1, SR1_BTF, false);
        changed = true;
    }
    if (receiving_ && flag(SR1, SR1_RXNE)) {
        changed = true;
        if (shiftPending_) {
            // The byte waiting in the shift register moves up: RxNE stays set.
            regs_.set(DR, shift_);
            shiftPending_ = false;
            if (phase_ == Phase::Stalled && stall_ == Stall::ReceiveFull) {
                resumeAfterStall();
            }
        } else {
            setFlag(SR1, SR1_RXNE, false);
        }
    }
    if (changed) {
        noteReadSideEffect();
        updateInterrupts();
    }
    return value;
}

void I2c::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if ((offset == CCR || offset == TRISE) && flag(CR1, CR1_PE)) {
        guestError("CCR_TRISE", "CCR or TRISE written while PE = 1; ignored");
        return;
    }
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == CR1) {
        writeCr1(w);
    } else if (offset == DR) {
        writeDr(static_cast<uint8_t>(w.after));
    }
    updateInterrupts();
}

void I2c::writeCr1(const RegisterFile::WriteResult& w)
{
    const uint32_t rising = w.after & ~w.before;
    const uint32_t falling = w.before & ~w.after;
    if ((rising & CR1_SWRST) != 0) {
        reset();
        regs_.set(CR1, CR1_SWRST);  // held in reset until software writes 0
        return;
    }
    if ((falling & CR1_PE) != 0) {
        if (master()) {
            disablePending_ = true;
            guestError("PE", "PE cleared during a transfer; takes effect when the bus is idle");
        } else {
            disable();
        }
        return;
    }
    if (!flag(CR1, CR1_PE)) {
        regs_.set(CR1, regs_.get(CR1) & ~(CR1_START | CR1_STOP | CR1_ACK | CR1_POS | CR1_PEC | CR1_ALERT));
        return;
    }
    if ((rising & CR1_PE) != 0) {
        const uint32_t freq = regs_.get(CR2) & CR2_FREQ;
        if (freq < 2 || freq != rcc_.pclk1Hz() / 1'000'000) {
            guestError("FREQ", "CR2.FREQ does not match PCLK1 in MHz");
        }
    }
    // A request written while one of its kind is pending is the same request.
    if ((rising & CR1_START) != 0 && phase_ == Phase::Idle && !busy() && !stepTimer_.pending()) {
        beginStart();
    }
    if ((rising & (CR1_START | CR1_STOP)) != 0 && (phase_ == Phase::Stalled || phase_ == Phase::WaitSb)) {
        stepTimer_.scheduleAt(std::max(now(), lowSince_ + lowTime()));
    }
}

// Everything PE = 0 clears (RM0008 I2C_CR1 PE): requests, acknowledge, the
// event and error flags, master state; the lines are released.
void I2c::disable()
{
    disablePending_ = false;
    stepTimer_.cancel();
    sdaTimer_.cancel();
    phase_ = Phase::Idle;
    drFull_ = false;
    shiftPending_ = false;
    regs_.set(CR1, regs_.get(CR1) & ~(CR1_START | CR1_STOP | CR1_ACK | CR1_POS | CR1_PEC | CR1_ALERT));
    regs_.set(SR1, 0);
    sbArmed_ = addrArmed_ = btfArmed_ = false;
    regs_.set(SR2, regs_.get(SR2) & SR2_BUSY);
    setScl(true);
    setSda(true);
    updateInterrupts();
}

void I2c::writeDr(uint8_t value)
{
    if (phase_ == Phase::WaitSb) {
        if (!(sbArmed_ && flag(SR1, SR1_SB))) {
            guestError("DR_SB", "DR written while SB is set without an SR1 read first; SB stays set");
            return;
        }
        setFlag(SR1, SR1_SB, false);
        shift_ = value;
        receiving_ = false;
        beginByte(true);
        return;
    }
    if (!master() || receiving_ || !flag(SR2, SR2_TRA)) {
        return;
    }
    if (phase_ == Phase::Stalled && stall_ == Stall::TransmitEmpty) {
        if (btfArmed_ && flag(SR1, SR1_BTF)) {
            setFlag(SR1, SR1_BTF, false);
        }
        shift_ = value;  // straight into the empty shift register: TxE stays set
        beginByte(false);
        return;
    }
    if (drFull_) {
        guestError("DR_TXE", "DR written while TxE = 0; the waiting byte is replaced");
    }
    drFull_ = true;
    setFlag(SR1, SR1_TXE, false);
}

// ---------------------------------------------------------------------------
// The bus sequencer

void I2c::step()
{
    switch (phase_) {
    case Phase::Idle:
        if (requested(CR1_START) && !busy() && flag(CR1, CR1_PE)) {
            beginStart();
        }
        break;
    case Phase::StartHold:
    case Phase::RestartHold:
        // SCL falls after the START: the master owns the bus and waits for its address.
        setScl(false);
        lowSince_ = now();
        phase_ = Phase::WaitSb;
        regs_.assign(CR1, CR1_START, false);
        setFlag(SR1, SR1_SB, true);
        setFlag(SR2, SR2_MSL, true);
        setFlag(SR2, SR2_TRA, false);
        if (requested(CR1_STOP)) {
            stepTimer_.scheduleAt(lowSince_ + lowTime());
        }
        updateInterrupts();
        break;
    case Phase::WaitSb:
    case Phase::Stalled: decideAtStall(); break;
    case Phase::BitLow:
        phase_ = Phase::BitRise;
        setScl(true);
        break;
    case Phase::BitHigh:
        phase_ = Phase::BitLow;
        setScl(false);
        bitEnded();
        break;
    case Phase::RestartLow:
        phase_ = Phase::RestartRise;
        setScl(true);
        break;
    case Phase::RestartHigh:
        phase_ = Phase::RestartHold;
        setSda(false);
        stepTimer_.scheduleIn(highTime());
        break;
    case Phase::StopLow:
        phase_ = Phase::StopRise;
        setScl(true);
        break;
    case Phase::StopHigh: setSda(true); break;
    case Phase::BitRise:
    case Phase::RestartRise:
    case Phase::StopRise: break;
    }
}

void I2c::beginStart()
{
    phase_ = Phase::StartHold;
    setSda(false);
    stepTimer_.scheduleIn(highTime());
}

void I2c::beginByte(bool address)
{
    addressByte_ = address;
    bit_ = 0;
    if (receiving_) {
        shift_ = 0;
    }
    enterBitLow(lowSince_);
}

// A bit starts with SCL low: SDA takes the bit (or the acknowledge) a hold
// time after SCL fell, and SCL is released once the low period is over.
void I2c::enterBitLow(Time fallTime)
{
    phase_ = Phase::BitLow;
    bool released = true;
    if (bit_ < 8) {
        released = receiving_ || ((shift_ >> (7 - bit_)) & 1) != 0;
    } else if (receiving_) {
        const bool ack = flag(CR1, CR1_POS) ? ackForNextByte_ : flag(CR1, CR1_ACK);
        released = !ack;
    }
    pendingSdaReleased_ = released;
    sdaTimer_.scheduleAt(std::max(now(), fallTime + dataHold()));
    stepTimer_.scheduleAt(std::max(fallTime + lowTime(), now() + lowTime() / 2));
}

// SCL is high: the bit is sampled. A transmitter that sent 1 and sees 0 has
// lost the arbitration.
void I2c::enterBitHigh()
{
    phase_ = Phase::BitHigh;
    if (bit_ < 8) {
        if (receiving_) {
            shift_ = static_cast<uint8_t>((shift_ << 1) | (busSda_ ? 1 : 0));
        } else if (sdaOut_ && !busSda_) {
            arbitrationLost();
            return;
        }
    } else if (!receiving_) {
        ackReceived_ = !busSda_;
    }
    stepTimer_.scheduleIn(highTime());
}

void I2c::bitEnded()
{
    lowSince_ = now();
    bit_++;
    if (bit_ == 9) {
        byteBoundary();
    } else {
        enterBitLow(lowSince_);
    }
}

// SCL has just fallen after the acknowledge clock.
void I2c::byteBoundary()
{
    bit_ = 0;
    ackForNextByte_ = flag(CR1, CR1_ACK);
    if (addressByte_) {
        addressByte_ = false;
        if (!ackReceived_) {
            setFlag(SR1, SR1_AF, true);
            stall(Stall::Nack);
            return;
        }
        receiving_ = (shift_ & 1) != 0;
        setFlag(SR2, SR2_TRA, !receiving_);
        setFlag(SR1, SR1_ADDR, true);
        setFlag(SR1, SR1_TXE, !receiving_ && !drFull_);
        stall(Stall::Address);
        return;
    }
    if (!receiving_) {
        if (!ackReceived_) {
            setFlag(SR1, SR1_AF, true);
            setFlag(SR1, SR1_TXE, false);
            stall(Stall::Nack);
        } else if (requested(CR1_STOP)) {
            beginStop();
        } else if (requested(CR1_START)) {
            beginRestart();
        } else if (drFull_) {
            loadTransmitByte();
            beginByte(false);
        } else {
            setFlag(SR1, SR1_BTF, true);
            stall(Stall::TransmitEmpty);
        }
        return;
    }
    if (!flag(SR1, SR1_RXNE)) {
        regs_.set(DR, shift_);
        setFlag(SR1, SR1_RXNE, true);
        updateInterrupts();
        continueReceiving();
    } else {
        shiftPending_ = true;
        setFlag(SR1, SR1_BTF, true);
        stall(Stall::ReceiveFull);
    }
}

void I2c::loadTransmitByte()
{
    shift_ = static_cast<uint8_t>(regs_.get(DR));
    drFull_ = false;
    setFlag(SR1, SR1_TXE, true);
    updateInterrupts();  // TxE with ITBUFEN asks for the next byte
}

void I2c::continueReceiving()
{
    if (requested(CR1_STOP)) {
        beginStop();
    } else if (requested(CR1_START)) {
        beginRestart();
    } else {
        beginByte(false);
    }
}

void I2c::stall(Stall reason)
{
    phase_ = Phase::Stalled;
    stall_ = reason;
    updateInterrupts();
    if (reason != Stall::Address && (requested(CR1_STOP) || requested(CR1_START))) {
        stepTimer_.scheduleAt(lowSince_ + lowTime());
    }
}

// Software has done what the stall waited for.
void I2c::resumeAfterStall()
{
    switch (stall_) {
    case Stall::Address:
        if (receiving_) {
            beginByte(false);
        } else if (drFull_) {
            loadTransmitByte();
            beginByte(false);
        } else {
            stall(Stall::TransmitEmpty);
        }
        break;
    case Stall::ReceiveFull:
        setFlag(SR1, SR1_BTF, false);
        continueReceiving();
        break;
    case Stall::TransmitEmpty:
    case Stall::Nack: break;
    }
}

// A STOP or START requested while SCL is held low at a boundary is generated
// once the low period is over; STOP goes first. A byte written to DR before
// then (the transmitter's first data byte) is sent before the condition.
void I2c::decideAtStall()
{
    if (phase_ == Phase::Stalled && stall_ == Stall::Address) {
        return;
    }
    if (requested(CR1_STOP)) {
        beginStop();
    } else if (requested(CR1_START) && phase_ == Phase::Stalled) {
        beginRestart();
    }
}

void I2c::beginRestart()
{
    phase_ = Phase::RestartLow;
    setFlag(SR1, SR1_TXE, false);
    setFlag(SR1, SR1_BTF, false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(true);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

void I2c::beginStop()
{
    phase_ = Phase::StopLow;
    setFlag(SR1, SR1_TXE, false);
    setFlag(SR1, SR1_BTF, false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(false);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

// A STOP on the bus, ours or another master's, frees it.
void I2c::stopDetected()
{
    setFlag(SR2, SR2_BUSY, false);
    regs_.assign(CR1, CR1_STOP, false);
    if (master() || phase_ != Phase::Idle) {
        setFlag(SR2, SR2_MSL, false);
        setFlag(SR2, SR2_TRA, false);
        setFlag(SR1, SR1_TXE, false);
        setFlag(SR1, SR1_BTF, false);
        phase_ = Phase::Idle;
        stepTimer_.cancel();
    }
    if (disablePending_) {
        disable();
    }
    updateInterrupts();
    if (requested(CR1_START) && flag(CR1, CR1_PE)) {
        stepTimer_.scheduleIn(lowTime());  // bus free time before the next START
    }
}

// The block drops to slave mode and lets go of both lines; the bus stays busy
// until the winner's STOP.
void I2c::arbitrationLost()
{
    stepTimer_.cancel();
    phase_ = Phase::Idle;
    setFlag(SR1, SR1_ARLO, true);
    setFlag(SR1, SR1_TXE, false);
    setFlag(SR1, SR1_BTF, false);
    setFlag(SR2, SR2_MSL, false);
    setFlag(SR2, SR2_TRA, false);
    drFull_ = false;
    updateInterrupts();
    setScl(true);
    setSda(true);
}

void I2c::busChanged(bool sclBefore, bool sdaBefore, bool scl, bool sda)
{
    busScl_ = scl;
    busSda_ = sda;
    if (!scl || !sda) {
        setFlag(SR2, SR2_BUSY, true);  // any line seen low
    }
    if (sclBefore && scl && sdaBefore != sda) {
        // START (SDA falls) or STOP (SDA rises) while SCL is high. Inside a bit
        // it is misplaced: a bus error, and the master carries on.
        if (phase_ == Phase::BitHigh) {
            setFlag(SR1, SR1_BERR, true);
            updateInterrupts();
        } else if (sda) {
            stopDetected();
        }
        return;
    }
    if (!sclBefore && scl) {
        switch (phase_) {
        case Phase::BitRise: enterBitHigh(); break;
        case Phase::RestartRise:
            phase_ = Phase::RestartHigh;
            stepTimer_.scheduleIn(highTime());
            break;
        case Phase::StopRise:
            phase_ = Phase::StopHigh;
            stepTimer_.scheduleIn(highTime());
            break;
        default: break;
        }
    } else if (sclBefore && !scl && phase_ == Phase::BitHigh && sclOut_) {
        // Another master ended the high period first: clock synchronisation.
        stepTimer_.cancel();
        phase_ = Phase::BitLow;
        setScl(false);
        bitEnded();
    }
}

}  // namespace sim
