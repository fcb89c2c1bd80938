#include "sim/periph/i2c.h"

#include <algorithm>

#include "sim/periph/i2c_registers.h"
#include "sim/periph/rcc.h"

namespace sim {

using namespace i2c;

namespace {

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CR1,
         {CR1_PE,
          CR1.unmodelled("SMBUS", 1, 1, "SMBus mode"),
          CR1.unmodelled("SMBTYPE", 3, 1, "SMBus mode"),
          CR1.unmodelled("ENARP", 4, 1, "SMBus address resolution"),
          CR1.unmodelled("ENPEC", 5, 1, "packet error checking"),
          CR1.unmodelled("ENGC", 6, 1, "answers to the general call (slave mode)"),
          CR1.unmodelled("NOSTRETCH", 7, 1, "clock stretching (slave mode)"),
          CR1_START,
          CR1_STOP,
          CR1_ACK,
          CR1_POS,
          CR1_PEC,
          CR1_ALERT,
          CR1_SWRST}},
        {CR2,
         {CR2_FREQ,
          CR2_ITERREN,
          CR2_ITEVTEN,
          CR2_ITBUFEN,
          CR2_DMAEN,
          CR2.unmodelled("LAST", 12, 1, "the NACK of the last byte received by DMA")}},
        {OAR1,
         {OAR1.field("ADD", 0, 10, A::ReadWrite), OAR1.field("KEEP1", 14, 1, A::ReadWrite),
          OAR1.unmodelled("ADDMODE", 15, 1, "the 10-bit own address (slave mode)")}},
        {OAR2, {OAR2.unmodelled("ENDUAL", 0, 1, "the second own address (slave mode)"), OAR2.unmodelled("ADD2", 1, 7, "the second own address (slave mode)")}},
        {DR, {DR_DR}},
        {SR1, {kSr1Fields.begin(), kSr1Fields.end()}},
        {SR2, {kSr2Fields.begin(), kSr2Fields.end()}},
        {CCR, {CCR_CCR, CCR_DUTY, CCR_FS}},
        {TRISE, {TRISE.field("TRISE", 0, 6, A::ReadWrite, 2)}},
    };
}

}  // namespace

I2c::I2c(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      bus_(row.bus()),
      stepTimer_(context.scheduler, [this] { step(); }),
      sdaTimer_(context.scheduler, [this] { setSda(pendingSdaReleased_); })
{
}

bool I2c::master() const { return regs_.isSet(SR2_MSL); }
bool I2c::busy() const { return regs_.isSet(SR2_BUSY); }

void I2c::reset()
{
    Peripheral::reset();
    stepTimer_.cancel();
    sdaTimer_.cancel();
    phase_ = Phase::Idle;
    drFull_ = false;
    shiftPending_ = false;
    disablePending_ = false;
    sclOut_ = sdaOut_ = true;
    outputsChanged();
    // The line monitor sees the bus as it is now.
    regs_.set(SR2_BUSY, !busScl_ || !busSda_);
    updateInterrupts();
}

// Standard mode: t_low = t_high = CCR periods of PCLK1. Fast mode: t_low = 2 x
// CCR, t_high = CCR, or 16 x CCR and 9 x CCR with DUTY (RM0008 I2C_CCR). Below
// the minimum the manual allows, the minimum is used.
Time I2c::lowTime() const
{
    const bool fast = regs_.isSet(CCR_FS);
    const bool duty = fast && regs_.isSet(CCR_DUTY);
    const uint64_t value = std::max<uint64_t>(regs_.value(CCR_CCR), duty ? 1 : 4);
    return value * (fast ? (duty ? 16 : 2) : 1) * rcc_.busPeriod(bus_);
}

Time I2c::highTime() const
{
    const bool duty = regs_.isSet(CCR_FS) && regs_.isSet(CCR_DUTY);
    const uint64_t value = std::max<uint64_t>(regs_.value(CCR_CCR), duty ? 1 : 4);
    return value * (duty ? 9 : 1) * rcc_.busPeriod(bus_);
}

// SDA changes a quarter of the low period after SCL falls: inside the data
// hold window at every standard-mode rate, well before the next rising edge.
Time I2c::dataHold() const { return lowTime() / 4; }

// Anything on the bus (another master, a glitch, a device letting go of a
// line) can raise an event or an error while the block is enabled, so an
// enabled interrupt counts as one that may come.
bool I2c::interruptMayRise(size_t line) const
{
    return regs_.isSet(CR1_PE) && regs_.isSet(line == 0 ? CR2_ITEVTEN : CR2_ITERREN);
}

void I2c::updateInterrupts()
{
    const uint32_t sr1 = regs_.get(SR1);
    const bool events = (sr1 & kEventFlags) != 0 || (regs_.isSet(CR2_ITBUFEN) && (sr1 & kBufferFlags) != 0);
    eventInterrupt_.set(regs_.isSet(CR2_ITEVTEN) && events);
    errorInterrupt_.set(regs_.isSet(CR2_ITERREN) && (sr1 & kErrorFlags) != 0);
    // DMA requests follow TxE and RxNE, whatever ITBUFEN says.
    const bool dma = regs_.isSet(CR2_DMAEN);
    transmitRequest_.set(dma && SR1_TXE.isSetIn(sr1));
    receiveRequest_.set(dma && SR1_RXNE.isSetIn(sr1));
}

void I2c::outputsChanged() { outputChanged_(); }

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
        // The read arms the clearing sequences of the flags it sees set.
        const uint32_t armedBefore = regs_.armed(SR1);
        const uint32_t value = regs_.read(SR1);
        if (regs_.armed(SR1) != armedBefore) {
            noteReadSideEffect();
        }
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

// EV6: ADDR clears on SR2 read after an SR1 read that saw it.
void I2c::readSr2()
{
    if (regs_.armed(SR1_ADDR)) {
        noteReadSideEffect();
        regs_.set(SR1_ADDR, false);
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
    if (regs_.armed(SR1_BTF)) {
        regs_.set(SR1_BTF, false);
        changed = true;
    }
    if (receiving_ && regs_.isSet(SR1_RXNE)) {
        changed = true;
        if (shiftPending_) {
            // The byte waiting in the shift register moves up: RxNE stays set.
            regs_.set(DR, shift_);
            shiftPending_ = false;
            if (phase_ == Phase::Stalled && stall_ == Stall::ReceiveFull) {
                resumeAfterStall();
            }
        } else {
            regs_.set(SR1_RXNE, false);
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
    if ((offset == CCR || offset == TRISE) && regs_.isSet(CR1_PE)) {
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
    if ((rising & CR1_SWRST.mask()) != 0) {
        reset();
        regs_.set(CR1_SWRST, true);  // held in reset until software writes 0
        return;
    }
    if ((falling & CR1_PE.mask()) != 0) {
        if (master()) {
            disablePending_ = true;
            guestError("PE", "PE cleared during a transfer; takes effect when the bus is idle");
        } else {
            disable();
        }
        return;
    }
    if (!regs_.isSet(CR1_PE)) {
        clearRequests();
        return;
    }
    if ((rising & CR1_PE.mask()) != 0) {
        const uint32_t freq = regs_.value(CR2_FREQ);
        if (freq < 2 || freq != rcc_.busHz(bus_) / 1'000'000) {
            guestError("FREQ", "CR2.FREQ does not match PCLK1 in MHz");
        }
    }
    // A request written while one of its kind is pending is the same request.
    if ((rising & CR1_START.mask()) != 0 && phase_ == Phase::Idle && !busy() && !stepTimer_.pending()) {
        beginStart();
    }
    if ((rising & (CR1_START.mask() | CR1_STOP.mask())) != 0 && (phase_ == Phase::Stalled || phase_ == Phase::WaitSb)) {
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
    clearRequests();
    regs_.set(SR1, 0);
    regs_.set(SR2, regs_.get(SR2) & SR2_BUSY.mask());
    setScl(true);
    setSda(true);
    updateInterrupts();
}

void I2c::clearRequests()
{
    for (const FieldSpec& request : {CR1_START, CR1_STOP, CR1_ACK, CR1_POS, CR1_PEC, CR1_ALERT}) {
        regs_.set(request, false);
    }
}

void I2c::writeDr(uint8_t value)
{
    if (phase_ == Phase::WaitSb) {
        if (!regs_.armed(SR1_SB)) {
            guestError("DR_SB", "DR written while SB is set without an SR1 read first; SB stays set");
            return;
        }
        regs_.set(SR1_SB, false);
        shift_ = value;
        receiving_ = false;
        beginByte(true);
        return;
    }
    if (!master() || receiving_ || !regs_.isSet(SR2_TRA)) {
        return;
    }
    if (phase_ == Phase::Stalled && stall_ == Stall::TransmitEmpty) {
        if (regs_.armed(SR1_BTF)) {
            regs_.set(SR1_BTF, false);
        }
        shift_ = value;  // straight into the empty shift register: TxE stays set
        beginByte(false);
        return;
    }
    if (drFull_) {
        guestError("DR_TXE", "DR written while TxE = 0; the waiting byte is replaced");
    }
    drFull_ = true;
    regs_.set(SR1_TXE, false);
}

// ---------------------------------------------------------------------------
// The bus sequencer

void I2c::step()
{
    switch (phase_) {
    case Phase::Idle:
        if (regs_.isSet(CR1_START) && !busy() && regs_.isSet(CR1_PE)) {
            beginStart();
        }
        break;
    case Phase::StartHold:
    case Phase::RestartHold:
        // SCL falls after the START: the master owns the bus and waits for its address.
        setScl(false);
        lowSince_ = now();
        phase_ = Phase::WaitSb;
        regs_.set(CR1_START, false);
        regs_.set(SR1_SB, true);
        regs_.set(SR2_MSL, true);
        regs_.set(SR2_TRA, false);
        if (regs_.isSet(CR1_STOP)) {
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
        const bool ack = regs_.isSet(CR1_POS) ? ackForNextByte_ : regs_.isSet(CR1_ACK);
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

// SCL has just fallen after the acknowledge clock: the byte is over.
void I2c::byteBoundary()
{
    bit_ = 0;
    ackForNextByte_ = regs_.isSet(CR1_ACK);
    if (addressByte_) {
        addressByte_ = false;
        addressSent();
    } else if (receiving_) {
        byteReceived();
    } else {
        byteTransmitted();
    }
}

// EV6: the device acknowledged its address (ADDR, with TxE when transmitting
// and DR is empty) or did not (AF). SCL stays low either way.
void I2c::addressSent()
{
    if (!ackReceived_) {
        regs_.set(SR1_AF, true);
        stall(Stall::Nack);
        return;
    }
    receiving_ = (shift_ & 1) != 0;
    regs_.set(SR2_TRA, !receiving_);
    regs_.set(SR1_ADDR, true);
    regs_.set(SR1_TXE, !receiving_ && !drFull_);
    stall(Stall::Address);
}

// EV8: a NACK ends the transfer (AF); a pending STOP or START goes out; a
// byte waiting in DR moves into the shift register (TxE); with DR empty the
// master holds SCL with BTF set (EV8_2).
void I2c::byteTransmitted()
{
    if (!ackReceived_) {
        regs_.set(SR1_AF, true);
        regs_.set(SR1_TXE, false);
        stall(Stall::Nack);
    } else if (regs_.isSet(CR1_STOP)) {
        beginStop();
    } else if (regs_.isSet(CR1_START)) {
        beginRestart();
    } else if (drFull_) {
        loadTransmitByte();
        beginByte(false);
    } else {
        regs_.set(SR1_BTF, true);
        stall(Stall::TransmitEmpty);
    }
}

// EV7: the byte goes to DR (RxNE) and the next one starts; behind a full DR it
// waits in the shift register with BTF set and SCL held. ES096 ("Some
// software events must be managed before the current byte is being
// transferred"): on the chip an EV7 served late in the last bytes of a
// reception can let one more byte in with the wrong acknowledge; the model
// always holds SCL here, so firmware that is late passes here and may fail on
// the chip.
void I2c::byteReceived()
{
    if (!regs_.isSet(SR1_RXNE)) {
        regs_.set(DR, shift_);
        regs_.set(SR1_RXNE, true);
        updateInterrupts();
        continueReceiving();
    } else {
        shiftPending_ = true;
        regs_.set(SR1_BTF, true);
        stall(Stall::ReceiveFull);
    }
}

void I2c::loadTransmitByte()
{
    shift_ = static_cast<uint8_t>(regs_.get(DR));
    drFull_ = false;
    regs_.set(SR1_TXE, true);
    updateInterrupts();  // TxE with ITBUFEN asks for the next byte
}

void I2c::continueReceiving()
{
    if (regs_.isSet(CR1_STOP)) {
        beginStop();
    } else if (regs_.isSet(CR1_START)) {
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
    if (reason != Stall::Address && (regs_.isSet(CR1_STOP) || regs_.isSet(CR1_START))) {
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
        regs_.set(SR1_BTF, false);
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
    if (regs_.isSet(CR1_STOP)) {
        beginStop();
    } else if (regs_.isSet(CR1_START) && phase_ == Phase::Stalled) {
        beginRestart();
    }
}

void I2c::beginRestart()
{
    phase_ = Phase::RestartLow;
    regs_.set(SR1_TXE, false);
    regs_.set(SR1_BTF, false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(true);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

void I2c::beginStop()
{
    phase_ = Phase::StopLow;
    regs_.set(SR1_TXE, false);
    regs_.set(SR1_BTF, false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(false);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

// A STOP on the bus, ours or another master's, frees it.
void I2c::stopDetected()
{
    regs_.set(SR2_BUSY, false);
    regs_.set(CR1_STOP, false);
    if (master() || phase_ != Phase::Idle) {
        regs_.set(SR2_MSL, false);
        regs_.set(SR2_TRA, false);
        regs_.set(SR1_TXE, false);
        regs_.set(SR1_BTF, false);
        phase_ = Phase::Idle;
        stepTimer_.cancel();
    }
    if (disablePending_) {
        disable();
    }
    updateInterrupts();
    if (regs_.isSet(CR1_START) && regs_.isSet(CR1_PE)) {
        stepTimer_.scheduleIn(lowTime());  // bus free time before the next START
    }
}

// The block drops to slave mode and lets go of both lines; the bus stays busy
// until the winner's STOP.
void I2c::arbitrationLost()
{
    stepTimer_.cancel();
    phase_ = Phase::Idle;
    regs_.set(SR1_ARLO, true);
    regs_.set(SR1_TXE, false);
    regs_.set(SR1_BTF, false);
    regs_.set(SR2_MSL, false);
    regs_.set(SR2_TRA, false);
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
        regs_.set(SR2_BUSY, true);  // any line seen low
    }
    if (sclBefore && scl && sdaBefore != sda) {
        // START (SDA falls) or STOP (SDA rises) while SCL is high. Inside a bit
        // it is misplaced: a bus error, and the master carries on.
        if (phase_ == Phase::BitHigh) {
            regs_.set(SR1_BERR, true);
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
