// An I2C block as a master (RM0008 "Inter-integrated circuit (I2C) interface"), at bit
// level on the board's bus: START, repeated START and STOP conditions, the
// SCL clock from CCR (and TRISE-style waiting while another driver holds SCL
// low), address and data bytes shifted MSB first with the acknowledge on the
// ninth clock, and the status flags at the moments the manual gives them:
// SB, ADDR, BTF, TxE, RxNE, AF, ARLO, BERR, BUSY, MSL, TRA. Software clears
// SB, ADDR and BTF by an SR1 read that saw the flag set, followed by a DR
// write, an SR2 read, and a DR access respectively. The master stretches SCL
// while it waits for software (SB, ADDR, an empty DR while transmitting, a
// full DR while receiving, a NACK). With DMAEN, TxE and RxNE request DMA
// transfers (RM0008 §26.3.7); LAST is not modelled. Slave mode, SMBus, PEC
// and 10-bit addressing are not modelled. The bus lines have no rise time, so TRISE
// (the rise-time allowance) changes no timing here.
#pragma once

#include "sim/core/block.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"
#include "sim/core/notifier.h"

namespace sim {

class Rcc;

class I2c : public Peripheral {
public:
    I2c(ModelContext& context, const Block& row, const Rcc& rcc);

    void reset() override;

    // Outputs towards the pins (true = released), and the bus as the pins see it.
    bool sclOutput() const { return sclOut_; }
    bool sdaOutput() const { return sdaOut_; }
    // Called whenever an output may have changed; every listener is kept.
    void onOutputChange(Notifier<>::Listener listener) { outputChanged_.connect(std::move(listener)); }
    void busChanged(bool sclBefore, bool sdaBefore, bool scl, bool sda);

    InterruptLine& eventInterrupt() { return eventInterrupt_; }
    InterruptLine& errorInterrupt() { return errorInterrupt_; }
    std::vector<InterruptLine*> interruptLines() override { return {&eventInterrupt_, &errorInterrupt_}; }
    bool interruptMayRise(size_t line) const override;
    // Transmit, then receive, as the row lists their DMA1 channels.
    std::vector<DmaRequest*> dmaRequests() override { return {&transmitRequest_, &receiveRequest_}; }
    bool master() const;
    bool busy() const;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    enum class Phase {
        Idle,          // not master
        StartHold,     // SDA pulled low for START, SCL still high
        WaitSb,        // SCL held low until software clears SB
        BitLow,        // SCL low for the current bit
        BitRise,       // SCL released, waiting for it to be high
        BitHigh,       // SCL high for the current bit
        Stalled,       // SCL held low at a byte boundary, waiting for software
        RestartLow,    // SDA released, SCL low, before a repeated START
        RestartRise,
        RestartHigh,   // SCL high, SDA about to fall
        RestartHold,   // SDA low, SCL about to fall: the repeated START
        StopLow,       // SDA low, SCL low, before the STOP
        StopRise,
        StopHigh,      // SCL high, SDA about to rise: the STOP
    };
    enum class Stall { Address, TransmitEmpty, ReceiveFull, Nack };

    void writeCr1(const RegisterFile::WriteResult& w);
    void writeDr(uint8_t value);
    uint8_t readDr();
    void readSr2();
    void disable();

    Time lowTime() const;
    Time highTime() const;
    Time dataHold() const;

    void step();
    void setScl(bool released);
    void setSda(bool released);
    void pullSdaAfterHold(bool released);
    void beginStart();
    void beginByte(bool address);
    void enterBitLow(Time fallTime);
    void enterBitHigh();
    void bitEnded();
    void byteBoundary();
    void addressSent();
    void byteTransmitted();
    void byteReceived();
    void stall(Stall reason);
    void resumeAfterStall();
    void decideAtStall();
    void beginRestart();
    void beginStop();
    void stopDetected();
    void arbitrationLost();
    void loadTransmitByte();
    void continueReceiving();
    void clearRequests();

    void updateInterrupts();
    void outputsChanged();

    const Rcc& rcc_;
    Bus bus_;  // APB1: its clock is PCLK1
    Timer stepTimer_;
    Timer sdaTimer_;
    InterruptLine eventInterrupt_;
    InterruptLine errorInterrupt_;
    DmaRequest transmitRequest_;
    DmaRequest receiveRequest_;
    Notifier<> outputChanged_;

    bool sclOut_ = true;
    bool sdaOut_ = true;
    bool pendingSdaReleased_ = true;
    bool busScl_ = true;
    bool busSda_ = true;

    Phase phase_ = Phase::Idle;
    Stall stall_ = Stall::Address;
    Time lowSince_ = 0;        // when SCL last fell
    bool addressByte_ = false;
    bool receiving_ = false;   // the current data byte comes from the device
    unsigned bit_ = 0;         // bit of the current byte, 8 = acknowledge
    uint8_t shift_ = 0;
    bool ackReceived_ = false;
    bool ackForNextByte_ = false;  // CR1.ACK at the last boundary, used with POS
    bool drFull_ = false;       // transmitting: DR holds a byte not yet shifted
    bool shiftPending_ = false; // receiving: a complete byte waits behind a full DR
    bool disablePending_ = false;  // PE cleared during a transfer
};

}  // namespace sim
