#include "sim/periph/usart.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

constexpr uint32_t SR = 0x00;
constexpr uint32_t DR = 0x04;
constexpr uint32_t BRR = 0x08;
constexpr uint32_t CR1 = 0x0C;
constexpr uint32_t CR2 = 0x10;
constexpr uint32_t CR3 = 0x14;
constexpr uint32_t GTPR = 0x18;

constexpr uint32_t SR_PE = 1u << 0;
constexpr uint32_t SR_FE = 1u << 1;
constexpr uint32_t SR_NE = 1u << 2;
constexpr uint32_t SR_ORE = 1u << 3;
constexpr uint32_t SR_IDLE = 1u << 4;
constexpr uint32_t SR_RXNE = 1u << 5;
constexpr uint32_t SR_TC = 1u << 6;
constexpr uint32_t SR_TXE = 1u << 7;
constexpr uint32_t SR_LBD = 1u << 8;
constexpr uint32_t SR_CTS = 1u << 9;

constexpr uint32_t CR1_TE = 1u << 3;
constexpr uint32_t CR1_IDLEIE = 1u << 4;
constexpr uint32_t CR1_RXNEIE = 1u << 5;
constexpr uint32_t CR1_TCIE = 1u << 6;
constexpr uint32_t CR1_TXEIE = 1u << 7;
constexpr uint32_t CR1_PEIE = 1u << 8;
constexpr uint32_t CR1_PS = 1u << 9;
constexpr uint32_t CR1_PCE = 1u << 10;
constexpr uint32_t CR1_UE = 1u << 13;
constexpr uint32_t CR2_LBDIE = 1u << 6;
constexpr uint32_t CR3_EIE = 1u << 0;
constexpr uint32_t CR3_DMAR = 1u << 6;
constexpr uint32_t CR3_CTSIE = 1u << 10;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {SR, "SR",
         {{"PE", 0, 1, A::ReadOnly},
          {"FE", 1, 1, A::ReadOnly},
          {"NE", 2, 1, A::ReadOnly},
          {"ORE", 3, 1, A::ReadOnly},
          {"IDLE", 4, 1, A::ReadOnly},
          {"RXNE", 5, 1, A::ClearOnWrite0},
          {"TC", 6, 1, A::ClearOnWrite0, 1},
          {"TXE", 7, 1, A::ReadOnly, 1},
          {"LBD", 8, 1, A::ClearOnWrite0},
          {"CTS", 9, 1, A::ClearOnWrite0}}},
        {DR, "DR", {{"DR", 0, 9, A::ReadWrite}}},
        {BRR, "BRR", {{"DIV_Fraction", 0, 4, A::ReadWrite}, {"DIV_Mantissa", 4, 12, A::ReadWrite}}},
        {CR1, "CR1",
         {{"SBK", 0, 1, A::Unmodelled},
          {"RWU", 1, 1, A::Unmodelled},
          {"RE", 2, 1, A::ReadWrite},
          {"TE", 3, 1, A::ReadWrite},
          {"IDLEIE", 4, 1, A::ReadWrite},
          {"RXNEIE", 5, 1, A::ReadWrite},
          {"TCIE", 6, 1, A::ReadWrite},
          {"TXEIE", 7, 1, A::ReadWrite},
          {"PEIE", 8, 1, A::ReadWrite},
          {"PS", 9, 1, A::ReadWrite},
          {"PCE", 10, 1, A::ReadWrite},
          {"WAKE", 11, 1, A::Unmodelled},
          {"M", 12, 1, A::ReadWrite},
          {"UE", 13, 1, A::ReadWrite}}},
        {CR2, "CR2",
         {{"ADD", 0, 4, A::Unmodelled},
          {"LBDL", 5, 1, A::Unmodelled},
          {"LBDIE", 6, 1, A::ReadWrite},
          {"LBCL", 8, 1, A::Unmodelled},
          {"CPHA", 9, 1, A::Unmodelled},
          {"CPOL", 10, 1, A::Unmodelled},
          {"CLKEN", 11, 1, A::Unmodelled},
          {"STOP", 12, 2, A::ReadWrite},
          {"LINEN", 14, 1, A::Unmodelled}}},
        {CR3, "CR3",
         {{"EIE", 0, 1, A::ReadWrite},
          {"IREN", 1, 1, A::Unmodelled},
          {"IRLP", 2, 1, A::Unmodelled},
          {"HDSEL", 3, 1, A::Unmodelled},
          {"NACK", 4, 1, A::Unmodelled},
          {"SCEN", 5, 1, A::Unmodelled},
          {"DMAR", 6, 1, A::Unmodelled},
          {"DMAT", 7, 1, A::Unmodelled},
          {"RTSE", 8, 1, A::Unmodelled},
          {"CTSE", 9, 1, A::Unmodelled},
          {"CTSIE", 10, 1, A::ReadWrite}}},
        {GTPR, "GTPR", {{"PSC", 0, 8, A::Unmodelled}, {"GT", 8, 8, A::Unmodelled}}},
    };
}

// Stop bits in half bits, by CR2.STOP: 1, 0.5, 2, 1.5.
constexpr unsigned kStopHalfBits[4] = {2, 1, 4, 3};

}  // namespace

Usart::Usart(ModelContext& context, const Rcc& rcc)
    : Peripheral("USART1", layout(), context),
      rcc_(rcc),
      wordLength_(regs_.field("CR1", "M")),
      stopBits_(regs_.field("CR2", "STOP")),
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

// One bit lasts BRR PCLK2 cycles: baud = f_PCLK2 / (16 x USARTDIV), and BRR
// holds USARTDIV in 12.4 fixed point.
Time Usart::bitTime() const { return static_cast<Time>(regs_.get(BRR)) * rcc_.pclk2Period(); }

// Start bit, 8 or 9 data bits (parity takes the last), stop bits.
unsigned Usart::frameHalfBits() const
{
    const unsigned dataBits = wordLength_.isSet() ? 9 : 8;
    return 2 * (1 + dataBits) + kStopHalfBits[stopBits_.value()];
}

uint32_t Usart::readRegister(uint32_t offset)
{
    if (offset == SR && regs_.test(SR, SR_TC) && !tcClearArmed_) {
        tcClearArmed_ = true;
        noteReadSideEffect();
    }
    return regs_.read(offset);
}

void Usart::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    if (offset == DR) {
        const bool enabled = regs_.test(CR1, CR1_UE) && regs_.test(CR1, CR1_TE);
        if (!enabled) {
            guestError("DR", "DR written with the transmitter disabled; the byte waits in TDR");
        }
        if (tcClearArmed_) {
            regs_.assign(SR, SR_TC, false);  // SR read, then DR written
            tcClearArmed_ = false;
        }
        if (tdrFull_) {
            guestError("TDR", "DR written while TXE = 0; the waiting byte is overwritten");
        }
        tdr_ = static_cast<uint16_t>(w.after & 0x1FF);
        tdrFull_ = true;
        regs_.assign(SR, SR_TXE, false);
        if (!shifting_ && enabled) {
            startFrame(false, tdr_);
        }
    } else if (offset == CR1) {
        const bool teRising = (w.after & ~w.before & CR1_TE) != 0 && (w.after & CR1_UE) != 0;
        const bool ueRising = (w.after & ~w.before & CR1_UE) != 0 && (w.after & CR1_TE) != 0;
        if ((teRising || ueRising) && !shifting_) {
            startFrame(true, 0x1FF);  // an idle frame precedes the first byte
        }
        if ((w.before & ~w.after & CR1_UE) != 0) {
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
        regs_.assign(SR, SR_TXE, true);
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
    const unsigned dataBits = wordLength_.isSet() ? 9 : 8;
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
        if (regs_.test(CR1, CR1_PCE) && bit == dataBits && !idleFrame_) {
            unsigned ones = 0;
            for (unsigned i = 0; i + 1 < dataBits; i++) {
                ones += (shiftData_ >> i) & 1;
            }
            level = ((ones & 1) != 0) != regs_.test(CR1, CR1_PS);  // even parity makes the count even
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
    if (!idleFrame_ && frameListener_) {
        frameListener_(shiftData_);
    }
    if (tdrFull_ && regs_.test(CR1, CR1_TE)) {
        startFrame(false, tdr_);
    } else {
        regs_.assign(SR, SR_TC, true);
    }
    updateInterrupts();
}

void Usart::setTx(bool level)
{
    if (level != txLevel_) {
        txLevel_ = level;
        if (txListener_) {
            txListener_();
        }
    }
}

// With nothing received (the receiver is not modelled), only the transmitter
// raises flags by itself: TXE when the data register moves on, TC when the
// last frame ends.
bool Usart::interruptMayRise(size_t) const
{
    const uint32_t cr1 = regs_.get(CR1);
    return interrupt_.level() || (tdrFull_ && (cr1 & CR1_TXEIE) != 0) ||
           (transmitting() && (cr1 & CR1_TCIE) != 0);
}

void Usart::updateInterrupts()
{
    const uint32_t sr = regs_.get(SR);
    const uint32_t cr1 = regs_.get(CR1);
    const uint32_t cr2 = regs_.get(CR2);
    const uint32_t cr3 = regs_.get(CR3);
    const bool request = ((sr & SR_TXE) && (cr1 & CR1_TXEIE)) || ((sr & SR_TC) && (cr1 & CR1_TCIE)) ||
                         ((sr & (SR_RXNE | SR_ORE)) && (cr1 & CR1_RXNEIE)) || ((sr & SR_IDLE) && (cr1 & CR1_IDLEIE)) ||
                         ((sr & SR_PE) && (cr1 & CR1_PEIE)) || ((sr & SR_LBD) && (cr2 & CR2_LBDIE)) ||
                         ((sr & SR_CTS) && (cr3 & CR3_CTSIE)) ||
                         ((sr & (SR_FE | SR_NE | SR_ORE)) && (cr3 & CR3_EIE) && (cr3 & CR3_DMAR));
    interrupt_.set(request);
}

}  // namespace sim
