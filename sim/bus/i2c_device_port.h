// The devices' side of the bus at bit level: it watches both lines for START,
// STOP and the clock, shifts bits in and out for whichever attached device is
// addressed, drives that device's acknowledge and data bits a hold time after
// SCL falls, holds SCL low when a device stretches the clock, and records
// every transaction on the bus as it saw it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus/i2c_bus.h"
#include "sim/core/scheduler.h"
#include "sim/devices/i2c_device.h"

namespace sim {

struct I2cRecord {
    enum class Kind { Start, RepeatedStart, Address, Data, Stop };
    Time time;
    Kind kind;
    uint8_t value = 0;  // the address byte with its R/W bit, or the data byte
    bool ack = false;

    bool operator==(const I2cRecord& other) const
    {
        return kind == other.kind && value == other.value && ack == other.ack;
    }
};

class I2cDevicePort {
public:
    // Devices change SDA this long after SCL falls (I2C t_HD;DAT).
    static constexpr Time kDataHold = fromNanoseconds(300);

    I2cDevicePort(I2cBus& bus, Scheduler& scheduler);

    void attach(I2cDevice& device) { devices_.push_back(&device); }
    // The first kMaxRecords transactions' records: a firmware that talks for
    // minutes of board time does not grow the process.
    static constexpr size_t kMaxRecords = 1'000'000;
    const std::vector<I2cRecord>& records() const { return records_; }

private:
    void linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after);
    void startCondition();
    void stopCondition();
    void clockRose(bool sda);
    void clockFell();
    void byteShifted();
    void byteAcknowledged();
    void driveSdaAfterHold(bool low);
    void record(I2cRecord::Kind kind, uint8_t value = 0, bool ack = false);

    I2cBus& bus_;
    Scheduler& scheduler_;
    I2cBus::DriverId driver_;
    Timer sdaTimer_;
    Timer stretchTimer_;
    bool pendingSdaLow_ = false;
    std::vector<I2cDevice*> devices_;
    std::vector<I2cRecord> records_;

    bool inTransaction_ = false;
    bool addressPhase_ = false;
    bool reading_ = false;           // the master reads: the device sends data bytes
    I2cDevice* addressed_ = nullptr;  // acknowledged its address in this transaction
    bool sending_ = false;           // the addressed device drives the data bits
    unsigned bit_ = 0;               // clock pulses of the current byte already completed
    bool pulseOpen_ = false;         // SCL rose in this byte and has not fallen yet
    uint8_t shift_ = 0;
    uint8_t sendByte_ = 0;
    bool ackSample_ = false;
};

}  // namespace sim
