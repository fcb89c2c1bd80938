#include "sim/periph/usart.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register SR{0x00, "SR"};
constexpr FieldSpec SR_PE = SR.field("PE", 0, 1, A::ReadOnly);
constexpr FieldSpec SR_FE = SR.field("FE", 1, 1, A::ReadOnly);
constexpr FieldSpec SR_NE = SR.field("NE", 2, 1, A::ReadOnly);
constexpr FieldSpec SR_ORE = SR.field("ORE", 3, 1, A::ReadOnly);
constexpr FieldSpec SR_IDLE = SR.field("IDLE", 4, 1, A::ReadOnly);
constexpr FieldSpec SR_RXNE = SR.field("RXNE", 5, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_TC = SR.field("TC", 6, 1, A::ClearOnWrite0, 1);
constexpr FieldSpec SR_TXE = SR.field("TXE", 7, 1, A::ReadOnly, 1);
constexpr FieldSpec SR_LBD = SR.field("LBD", 8, 1, A::ClearOnWrite0);
constexpr FieldSpec SR_CTS = SR.field("CTS", 9, 1, A::ClearOnWrite0);

constexpr Register DR{0x04, "DR"};
constexpr FieldSpec DR_DR = DR.field("DR", 0, 9, A::ReadWrite);

// USARTDIV in 12.4 fixed point.
constexpr Register BRR{0x08, "BRR"};

constexpr Register CR1{0x0C, "CR1"};
constexpr FieldSpec CR1_TE = CR1.field("TE", 3, 1, A::ReadWrite);
constexpr FieldSpec CR1_IDLEIE = CR1.field("IDLEIE", 4, 1, A::ReadWrite);
constexpr FieldSpec CR1_RXNEIE = CR1.field("RXNEIE", 5, 1, A::ReadWrite);
constexpr FieldSpec CR1_TCIE = CR1.field("TCIE", 6, 1, A::ReadWrite);
constexpr FieldSpec CR1_TXEIE = CR1.field("TXEIE", 7, 1, A::ReadWrite);
constexpr FieldSpec CR1_PEIE = CR1.field("PEIE", 8, 1, A::ReadWrite);
constexpr FieldSpec CR1_PS = CR1.field("PS", 9, 1, A::ReadWrite);
constexpr FieldSpec CR1_PCE = CR1.field("PCE", 10, 1, A::ReadWrite);
constexpr FieldSpec CR1_M = CR1.field("M", 12, 1, A::ReadWrite);
constexpr FieldSpec CR1_UE = CR1.field("UE", 13, 1, A::ReadWrite);

constexpr Register CR2{0x10, "CR2"};
constexpr FieldSpec CR2_LBDIE = CR2.field("LBDIE", 6, 1, A::ReadWrite);
constexpr FieldSpec CR2_STOP = CR2.field("STOP", 12, 2, A::ReadWrite);

constexpr Register CR3{0x14, "CR3"};
constexpr FieldSpec CR3_EIE = CR3.field("EIE", 0, 1, A::ReadWrite);
constexpr FieldSpec CR3_DMAR = CR3.field("DMAR", 6, 1, A::ReadWrite);
constexpr FieldSpec CR3_DMAT = CR3.field("DMAT", 7, 1, A::ReadWrite);
constexpr FieldSpec CR3_CTSIE = CR3.field("CTSIE", 10, 1, A::ReadWrite);

constexpr Register GTPR{0x18, "GTPR"};

std::vector<RegisterSpec> layout()
{
    return {
        {SR, {SR_PE, SR_FE, SR_NE, SR_ORE, SR_IDLE, SR_RXNE, SR_TC, SR_TXE, SR_LBD, SR_CTS}},
        {DR, {DR_DR}},
        {BRR, {BRR.field("DIV_Fraction", 0, 4, A::ReadWrite), BRR.field("DIV_Mantissa", 4, 12, A::ReadWrite)}},
        {CR1,
         {CR1.unmodelled("SBK", 0, 1, "the break character"),
          CR1.unmodelled("RWU", 1, 1, "the receiver's mute mode"),
          CR1.field("RE", 2, 1, A::ReadWrite),
          CR1_TE,
          CR1_IDLEIE,
          CR1_RXNEIE,
          CR1_TCIE,
          CR1_TXEIE,
          CR1_PEIE,
          CR1_PS,
          CR1_PCE,
          CR1.unmodelled("WAKE", 11, 1, "the receiver's wake-up method"),
          CR1_M,
          CR1_UE}},
        {CR2,
         {CR2.unmodelled("ADD", 0, 4, "the receiver's wake-up address"),
          CR2.unmodelled("LBDL", 5, 1, "LIN break detection"),
          CR2_LBDIE,
          CR2.unmodelled("LBCL", 8, 1, "the clock pulse of the last bit"),
          CR2.unmodelled("CPHA", 9, 1, "the synchronous clock on CK"),
          CR2.unmodelled("CPOL", 10, 1, "the synchronous clock on CK"),
          CR2.unmodelled("CLKEN", 11, 1, "the synchronous clock on CK"),
          CR2_STOP,
          CR2.unmodelled("LINEN", 14, 1, "LIN mode")}},
        {CR3,
         {CR3_EIE,
          CR3.unmodelled("IREN", 1, 1, "IrDA encoding"),
          CR3.unmodelled("IRLP", 2, 1, "IrDA encoding"),
          CR3.unmodelled("HDSEL", 3, 1, "half-duplex on TX"),
          CR3.unmodelled("NACK", 4, 1, "smartcard mode"),
          CR3.unmodelled("SCEN", 5, 1, "smartcard mode"),
          CR3_DMAR,
          CR3_DMAT,
          CR3.unmodelled("RTSE", 8, 1, "RTS flow control"),
          CR3.unmodelled("CTSE", 9, 1, "CTS flow control"),
          CR3_CTSIE}},
        {GTPR, {GTPR.unmodelled("PSC", 0, 8, "the IrDA and smartcard prescaler"), GTPR.unmodelled("GT", 8, 8, "the smartcard guard time")}},
    };
}

// Stop bits in half bits, by CR2.STOP: 1, 0.5, 2, 1.5.
constexpr unsigned kStopHalfBits[4] = {2, 1, 4, 3};

}  // namespace

Usart::Usart(ModelContext& context, const Block& row, const Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      bus_(row.bus()),
      bitTimer_(context.scheduler, [this] { bitBoundary(); })
{
}

void Usart::reset()
{
    Peripheral::reset();
    bitTimer_.cancel();
    tdrFull_ = false;
    shifting_ = false;
    tcClearArmed_ = false;
    setTx(true);
    updateInterrupts();
}

// One bit lasts BRR cycles of the bus clock: baud = f_PCLK / (16 x USARTDIV),
// and BRR holds USARTDIV in 12.4 fixed point.
Time Usart::bitTime() const { return static_cast<Time>(regs_.get(BRR)) * rcc_.busPeriod(bus_); }

// Start bit, 8 or 9 data bits (parity takes the last), stop bits.
unsigned Usart::frameHalfBits() const
{
    const unsigned dataBits = regs_.isSet(CR1_M) ? 9 : 8;
    return 2 * (1 + dataBits) + kStopHalfBits[regs_.value(CR2_STOP)];
}

uint32_t Usart::readRegister(uint32_t offset)
{
    if (offset == SR && regs_.isSet(SR_TC) && !tcClearArmed_) {
        tcClearArmed_ = true;
        noteReadSideEffect();
    }
    return regs_.read(offset);
}

void Usart::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == DR) {
        const bool enabled = regs_.isSet(CR1_UE) && regs_.isSet(CR1_TE);
        if (!enabled) {
            guestError("DR", "DR written with the transmitter disabled; the byte waits in TDR");
        }
        if (tcClearArmed_) {
            regs_.set(SR_TC, false);  // SR read, then DR written
            tcClearArmed_ = false;
        }
        if (tdrFull_) {
            guestError("TDR", "DR written while TXE = 0; the waiting byte is overwritten");
        }
        tdr_ = static_cast<uint16_t>(DR_DR.in(w.after));
        tdrFull_ = true;
        regs_.set(SR_TXE, false);
        if (!shifting_ && enabled) {
            startFrame(false, tdr_);
        }
    } else if (offset == CR1) {
        const bool teRising = CR1_TE.isSetIn(w.after & ~w.before) && CR1_UE.isSetIn(w.after);
        const bool ueRising = CR1_UE.isSetIn(w.after & ~w.before) && CR1_TE.isSetIn(w.after);
        if ((teRising || ueRising) && !shifting_) {
            startFrame(true, DR_DR.mask());  // an idle frame precedes the first byte
        }
        if (CR1_UE.isSetIn(w.before & ~w.after)) {
            bitTimer_.cancel();  // disabling stops the prescaler and the outputs
            shifting_ = false;
            setTx(true);
        }
    }
    updateInterrupts();
}

// Moving TDR into the shift register empties the data register: TXE rises.
void Usart::startFrame(bool idle, uint16_t data)
{
    if (!idle) {
        tdrFull_ = false;
        regs_.set(SR_TXE, true);
    }
    shifting_ = true;
    idleFrame_ = idle;
    shiftData_ = data;
    halfBitsSent_ = 0;
    frameHalfBits_ = frameHalfBits();
    bitTime_ = bitTime();
    if (bitTime_ == 0) {
        guestError("BRR", "transmission with BRR = 0; the frame takes no time");
    }
    bitBoundary();
}

// Called at the start of every bit: sets the line, then waits one bit (or
// the remaining stop half bits).
void Usart::bitBoundary()
{
    const unsigned bit = halfBitsSent_ / 2;  // 0 start, 1.. data, then stop
    const unsigned dataBits = regs_.isSet(CR1_M) ? 9 : 8;
    if (halfBitsSent_ >= frameHalfBits_) {
        finishFrame();
        return;
    }
    bool level = true;
    unsigned halfBits = 2;
    if (bit == 0) {
        level = idleFrame_;
    } else if (bit <= dataBits) {
        level = idleFrame_ || ((shiftData_ >> (bit - 1)) & 1) != 0;
        if (regs_.isSet(CR1_PCE) && bit == dataBits && !idleFrame_) {
            unsigned ones = 0;
            for (unsigned i = 0; i + 1 < dataBits; i++) {
                ones += (shiftData_ >> i) & 1;
            }
            level = ((ones & 1) != 0) != regs_.isSet(CR1_PS);  // even parity makes the count even
        }
    } else {
        halfBits = frameHalfBits_ - halfBitsSent_;  // all stop bits at once
    }
    setTx(level);
    halfBitsSent_ += halfBits;
    bitTimer_.scheduleIn(bitTime_ * halfBits / 2);
}

void Usart::finishFrame()
{
    shifting_ = false;
    if (!idleFrame_) {
        frameSent_(shiftData_);
    }
    if (tdrFull_ && regs_.isSet(CR1_TE)) {
        startFrame(false, tdr_);
    } else {
        regs_.set(SR_TC, true);
    }
    updateInterrupts();
}

void Usart::setTx(bool level)
{
    if (level != txLevel_) {
        txLevel_ = level;
        txChanged_();
    }
}

// With nothing received (the receiver is not modelled), only the transmitter
// raises flags by itself: TXE when the data register moves on, TC when the
// last frame ends.
bool Usart::interruptMayRise(size_t) const
{
    const uint32_t cr1 = regs_.get(CR1);
    return interrupt_.level() || (tdrFull_ && CR1_TXEIE.isSetIn(cr1)) || (transmitting() && CR1_TCIE.isSetIn(cr1));
}

void Usart::updateInterrupts()
{
    const uint32_t sr = regs_.get(SR);
    const uint32_t cr1 = regs_.get(CR1);
    const uint32_t cr2 = regs_.get(CR2);
    const uint32_t cr3 = regs_.get(CR3);
    const bool errors = SR_FE.isSetIn(sr) || SR_NE.isSetIn(sr) || SR_ORE.isSetIn(sr);
    const bool request = (SR_TXE.isSetIn(sr) && CR1_TXEIE.isSetIn(cr1)) || (SR_TC.isSetIn(sr) && CR1_TCIE.isSetIn(cr1)) ||
                         ((SR_RXNE.isSetIn(sr) || SR_ORE.isSetIn(sr)) && CR1_RXNEIE.isSetIn(cr1)) ||
                         (SR_IDLE.isSetIn(sr) && CR1_IDLEIE.isSetIn(cr1)) || (SR_PE.isSetIn(sr) && CR1_PEIE.isSetIn(cr1)) ||
                         (SR_LBD.isSetIn(sr) && CR2_LBDIE.isSetIn(cr2)) || (SR_CTS.isSetIn(sr) && CR3_CTSIE.isSetIn(cr3)) ||
                         (errors && CR3_EIE.isSetIn(cr3) && CR3_DMAR.isSetIn(cr3));
    interrupt_.set(request);
    // The DMA requests follow the same flags: a transfer's DR write (TXE
    // falls) or DR read (RXNE falls) drops its request.
    transmitRequest_.set(SR_TXE.isSetIn(sr) && CR3_DMAT.isSetIn(cr3));
    receiveRequest_.set(SR_RXNE.isSetIn(sr) && CR3_DMAR.isSetIn(cr3));
}

}  // namespace sim
