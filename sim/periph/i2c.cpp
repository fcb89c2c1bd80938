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
         {{"SB", 0, 1, A::ClearedBySequence},
          {"ADDR", 1, 1, A::ClearedBySequence},
          {"BTF", 2, 1, A::ClearedBySequence},
          {"ADD10", 3, 1, A::ClearedBySequence},
          {"STOPF", 4, 1, A::ClearedBySequence},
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
      pe_(regs_.field("CR1", "PE")),
      start_(regs_.field("CR1", "START")),
      stop_(regs_.field("CR1", "STOP")),
      ack_(regs_.field("CR1", "ACK")),
      pos_(regs_.field("CR1", "POS")),
      pec_(regs_.field("CR1", "PEC")),
      alert_(regs_.field("CR1", "ALERT")),
      swrst_(regs_.field("CR1", "SWRST")),
      freq_(regs_.field("CR2", "FREQ")),
      itErrEn_(regs_.field("CR2", "ITERREN")),
      itEvtEn_(regs_.field("CR2", "ITEVTEN")),
      itBufEn_(regs_.field("CR2", "ITBUFEN")),
      sb_(regs_.field("SR1", "SB")),
      addr_(regs_.field("SR1", "ADDR")),
      btf_(regs_.field("SR1", "BTF")),
      rxne_(regs_.field("SR1", "RxNE")),
      txe_(regs_.field("SR1", "TxE")),
      berr_(regs_.field("SR1", "BERR")),
      arlo_(regs_.field("SR1", "ARLO")),
      af_(regs_.field("SR1", "AF")),
      msl_(regs_.field("SR2", "MSL")),
      busy_(regs_.field("SR2", "BUSY")),
      tra_(regs_.field("SR2", "TRA")),
      ccr_(regs_.field("CCR", "CCR")),
      duty_(regs_.field("CCR", "DUTY")),
      fastMode_(regs_.field("CCR", "F/S")),
      eventFlags_(sb_.mask() | addr_.mask() | btf_.mask() | regs_.field("SR1", "ADD10").mask() |
                  regs_.field("SR1", "STOPF").mask()),
      bufferFlags_(rxne_.mask() | txe_.mask()),
      errorFlags_(berr_.mask() | arlo_.mask() | af_.mask() | regs_.field("SR1", "OVR").mask() |
                  regs_.field("SR1", "PECERR").mask() | regs_.field("SR1", "TIMEOUT").mask() |
                  regs_.field("SR1", "SMBALERT").mask()),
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
    disablePending_ = false;
    sclOut_ = sdaOut_ = true;
    outputsChanged();
    // The line monitor sees the bus as it is now.
    busy_.set(!busScl_ || !busSda_);
    updateInterrupts();
}

// Standard mode: t_low = t_high = CCR periods of PCLK1. Fast mode: t_low = 2 x
// CCR, t_high = CCR, or 16 x CCR and 9 x CCR with DUTY (RM0008 I2C_CCR). Below
// the minimum the manual allows, the minimum is used.
Time I2c::lowTime() const
{
    const bool fast = fastMode_.isSet();
    const bool duty = fast && duty_.isSet();
    const uint64_t value = std::max<uint64_t>(ccr_.value(), duty ? 1 : 4);
    return value * (fast ? (duty ? 16 : 2) : 1) * rcc_.pclk1Period();
}

Time I2c::highTime() const
{
    const bool duty = fastMode_.isSet() && duty_.isSet();
    const uint64_t value = std::max<uint64_t>(ccr_.value(), duty ? 1 : 4);
    return value * (duty ? 9 : 1) * rcc_.pclk1Period();
}

// SDA changes a quarter of the low period after SCL falls: inside the data
// hold window at every standard-mode rate, well before the next rising edge.
Time I2c::dataHold() const { return lowTime() / 4; }

// Anything on the bus (another master, a glitch, a device letting go of a
// line) can raise an event or an error while the block is enabled, so an
// enabled interrupt counts as one that may come.
bool I2c::interruptMayRise(size_t line) const
{
    const Field& enable = line == 0 ? itEvtEn_ : itErrEn_;
    return pe_.isSet() && enable.isSet();
}

void I2c::updateInterrupts()
{
    const uint32_t sr1 = regs_.get(SR1);
    const bool events = (sr1 & eventFlags_) != 0 || (itBufEn_.isSet() && (sr1 & bufferFlags_) != 0);
    eventInterrupt_.set(itEvtEn_.isSet() && events);
    errorInterrupt_.set(itErrEn_.isSet() && (sr1 & errorFlags_) != 0);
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
    if (addr_.armed()) {
        noteReadSideEffect();
        addr_.set(false);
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
    if (btf_.armed()) {
        btf_.set(false);
        changed = true;
    }
    if (receiving_ && rxne_.isSet()) {
        changed = true;
        if (shiftPending_) {
            // The byte waiting in the shift register moves up: RxNE stays set.
            regs_.set(DR, shift_);
            shiftPending_ = false;
            if (phase_ == Phase::Stalled && stall_ == Stall::ReceiveFull) {
                resumeAfterStall();
            }
        } else {
            rxne_.set(false);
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
    if ((offset == CCR || offset == TRISE) && pe_.isSet()) {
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
    if ((rising & swrst_.mask()) != 0) {
        reset();
        swrst_.set(true);  // held in reset until software writes 0
        return;
    }
    if ((falling & pe_.mask()) != 0) {
        if (master()) {
            disablePending_ = true;
            guestError("PE", "PE cleared during a transfer; takes effect when the bus is idle");
        } else {
            disable();
        }
        return;
    }
    if (!pe_.isSet()) {
        clearRequests();
        return;
    }
    if ((rising & pe_.mask()) != 0) {
        const uint32_t freq = freq_.value();
        if (freq < 2 || freq != rcc_.pclk1Hz() / 1'000'000) {
            guestError("FREQ", "CR2.FREQ does not match PCLK1 in MHz");
        }
    }
    // A request written while one of its kind is pending is the same request.
    if ((rising & start_.mask()) != 0 && phase_ == Phase::Idle && !busy() && !stepTimer_.pending()) {
        beginStart();
    }
    if ((rising & (start_.mask() | stop_.mask())) != 0 && (phase_ == Phase::Stalled || phase_ == Phase::WaitSb)) {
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
    regs_.set(SR2, regs_.get(SR2) & busy_.mask());
    setScl(true);
    setSda(true);
    updateInterrupts();
}

void I2c::clearRequests()
{
    for (Field* request : {&start_, &stop_, &ack_, &pos_, &pec_, &alert_}) {
        request->set(false);
    }
}

void I2c::writeDr(uint8_t value)
{
    if (phase_ == Phase::WaitSb) {
        if (!sb_.armed()) {
            guestError("DR_SB", "DR written while SB is set without an SR1 read first; SB stays set");
            return;
        }
        sb_.set(false);
        shift_ = value;
        receiving_ = false;
        beginByte(true);
        return;
    }
    if (!master() || receiving_ || !tra_.isSet()) {
        return;
    }
    if (phase_ == Phase::Stalled && stall_ == Stall::TransmitEmpty) {
        if (btf_.armed()) {
            btf_.set(false);
        }
        shift_ = value;  // straight into the empty shift register: TxE stays set
        beginByte(false);
        return;
    }
    if (drFull_) {
        guestError("DR_TXE", "DR written while TxE = 0; the waiting byte is replaced");
    }
    drFull_ = true;
    txe_.set(false);
}

// ---------------------------------------------------------------------------
// The bus sequencer

void I2c::step()
{
    switch (phase_) {
    case Phase::Idle:
        if (start_.isSet() && !busy() && pe_.isSet()) {
            beginStart();
        }
        break;
    case Phase::StartHold:
    case Phase::RestartHold:
        // SCL falls after the START: the master owns the bus and waits for its address.
        setScl(false);
        lowSince_ = now();
        phase_ = Phase::WaitSb;
        start_.set(false);
        sb_.set(true);
        msl_.set(true);
        tra_.set(false);
        if (stop_.isSet()) {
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
        const bool ack = pos_.isSet() ? ackForNextByte_ : ack_.isSet();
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
    ackForNextByte_ = ack_.isSet();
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
        af_.set(true);
        stall(Stall::Nack);
        return;
    }
    receiving_ = (shift_ & 1) != 0;
    tra_.set(!receiving_);
    addr_.set(true);
    txe_.set(!receiving_ && !drFull_);
    stall(Stall::Address);
}

// EV8: a NACK ends the transfer (AF); a pending STOP or START goes out; a
// byte waiting in DR moves into the shift register (TxE); with DR empty the
// master holds SCL with BTF set (EV8_2).
void I2c::byteTransmitted()
{
    if (!ackReceived_) {
        af_.set(true);
        txe_.set(false);
        stall(Stall::Nack);
    } else if (stop_.isSet()) {
        beginStop();
    } else if (start_.isSet()) {
        beginRestart();
    } else if (drFull_) {
        loadTransmitByte();
        beginByte(false);
    } else {
        btf_.set(true);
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
    if (!rxne_.isSet()) {
        regs_.set(DR, shift_);
        rxne_.set(true);
        updateInterrupts();
        continueReceiving();
    } else {
        shiftPending_ = true;
        btf_.set(true);
        stall(Stall::ReceiveFull);
    }
}

void I2c::loadTransmitByte()
{
    shift_ = static_cast<uint8_t>(regs_.get(DR));
    drFull_ = false;
    txe_.set(true);
    updateInterrupts();  // TxE with ITBUFEN asks for the next byte
}

void I2c::continueReceiving()
{
    if (stop_.isSet()) {
        beginStop();
    } else if (start_.isSet()) {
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
    if (reason != Stall::Address && (stop_.isSet() || start_.isSet())) {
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
        btf_.set(false);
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
    if (stop_.isSet()) {
        beginStop();
    } else if (start_.isSet() && phase_ == Phase::Stalled) {
        beginRestart();
    }
}

void I2c::beginRestart()
{
    phase_ = Phase::RestartLow;
    txe_.set(false);
    btf_.set(false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(true);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

void I2c::beginStop()
{
    phase_ = Phase::StopLow;
    txe_.set(false);
    btf_.set(false);
    drFull_ = false;
    updateInterrupts();
    pullSdaAfterHold(false);
    stepTimer_.scheduleAt(std::max(lowSince_ + lowTime(), now() + lowTime() / 2));
}

// A STOP on the bus, ours or another master's, frees it.
void I2c::stopDetected()
{
    busy_.set(false);
    stop_.set(false);
    if (master() || phase_ != Phase::Idle) {
        msl_.set(false);
        tra_.set(false);
        txe_.set(false);
        btf_.set(false);
        phase_ = Phase::Idle;
        stepTimer_.cancel();
    }
    if (disablePending_) {
        disable();
    }
    updateInterrupts();
    if (start_.isSet() && pe_.isSet()) {
        stepTimer_.scheduleIn(lowTime());  // bus free time before the next START
    }
}

// The block drops to slave mode and lets go of both lines; the bus stays busy
// until the winner's STOP.
void I2c::arbitrationLost()
{
    stepTimer_.cancel();
    phase_ = Phase::Idle;
    arlo_.set(true);
    txe_.set(false);
    btf_.set(false);
    msl_.set(false);
    tra_.set(false);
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
        busy_.set(true);  // any line seen low
    }
    if (sclBefore && scl && sdaBefore != sda) {
        // START (SDA falls) or STOP (SDA rises) while SCL is high. Inside a bit
        // it is misplaced: a bus error, and the master carries on.
        if (phase_ == Phase::BitHigh) {
            berr_.set(true);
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
