// USART transmitter (RM0008 "USART"): the baud clock from BRR and PCLK2, the
// data register in front of the shift register (TXE falls on a DR write and
// rises when the byte moves into the shift register), TC when a frame has left
// with nothing behind it, the idle frame sent when TE is set, and the TX
// line's level bit by bit. The receiver is not modelled: nothing drives RX.
#pragma once

#include <functional>

#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class Usart : public Peripheral {
public:
    Usart(ModelContext& context, const Rcc& rcc);

    void reset() override;

    // Level of the TX output (true = high, the idle level).
    bool txLevel() const { return txLevel_; }
    bool transmitting() const { return shifting_ || tdrFull_; }
    Time bitTime() const;
    InterruptLine& interrupt() { return interrupt_; }
    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;

    // Called when TX changes level, and with every byte whose frame has left.
    void onTxChange(std::function<void()> listener) { txListener_ = std::move(listener); }
    void onFrameSent(std::function<void(uint16_t data)> listener) { frameListener_ = std::move(listener); }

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
    Field wordLength_;  // CR1.M
    Field stopBits_;    // CR2.STOP
    Timer bitTimer_;
    InterruptLine interrupt_;
    std::function<void()> txListener_;
    std::function<void(uint16_t)> frameListener_;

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
