// USART transmitter (RM0008 "USART"): the baud clock from BRR and the clock
// of the bus its row names (PCLK2 for USART1, PCLK1 for USART2/3), the
// data register in front of the shift register (TXE falls on a DR write and
// rises when the byte moves into the shift register), TC when a frame has left
// with nothing behind it, the idle frame sent when TE is set, and the TX
// line's level bit by bit. Its DMA requests (RM0008 §27.3.13) follow TXE
// with DMAT and RXNE with DMAR. The receiver is not modelled: nothing drives
// RX, so RXNE and the receive request never rise.
#pragma once

#include "sim/core/block.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"
#include "sim/core/notifier.h"

namespace sim {

class Rcc;

class Usart : public Peripheral {
public:
    Usart(ModelContext& context, const Block& row, const Rcc& rcc);

    void reset() override;

    // Level of the TX output (true = high, the idle level).
    bool txLevel() const { return txLevel_; }
    bool transmitting() const { return shifting_ || tdrFull_; }
    Time bitTime() const;
    InterruptLine& interrupt() { return interrupt_; }
    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;
    // Transmit, then receive, as the row lists their DMA1 channels.
    std::vector<DmaRequest*> dmaRequests() override { return {&transmitRequest_, &receiveRequest_}; }

    // Called when TX changes level, and with every byte whose frame has left;
    // every listener is kept.
    void onTxChange(Notifier<>::Listener listener) { txChanged_.connect(std::move(listener)); }
    void onFrameSent(Notifier<uint16_t>::Listener listener) { frameSent_.connect(std::move(listener)); }

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void startFrame(bool idle, uint16_t data);
    void bitBoundary();
    void finishFrame();
    void setTx(bool level);
    void updateInterrupts();
    unsigned frameHalfBits() const;

    const Rcc& rcc_;
    Bus bus_;
    Timer bitTimer_;
    InterruptLine interrupt_;
    DmaRequest transmitRequest_;
    DmaRequest receiveRequest_;
    Notifier<> txChanged_;
    Notifier<uint16_t> frameSent_;

    bool tdrFull_ = false;
    uint16_t tdr_ = 0;
    bool shifting_ = false;
    bool idleFrame_ = false;
    uint16_t shiftData_ = 0;
    unsigned halfBitsSent_ = 0;  // progress through the frame, in half bits
    unsigned frameHalfBits_ = 0;
    Time bitTime_ = 0;
    bool txLevel_ = true;
    bool tcClearArmed_ = false;  // SR was read while TC was set
};

}  // namespace sim
