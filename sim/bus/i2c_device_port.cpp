#include "sim/bus/i2c_device_port.h"

namespace sim {

I2cDevicePort::I2cDevicePort(I2cBus& bus, Scheduler& scheduler)
    : bus_(bus),
      scheduler_(scheduler),
      driver_(bus.addDriver("devices")),
      sdaTimer_(scheduler, [this] { bus_.drive(driver_, I2cBus::Line::Sda, pendingSdaLow_); }),
      stretchTimer_(scheduler, [this] { bus_.release(driver_, I2cBus::Line::Scl); })
{
    bus.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) { linesChanged(before, after); });
}

void I2cDevicePort::linesChanged(const I2cBus::Levels& before, const I2cBus::Levels& after)
{
    if (before.scl && after.scl && before.sda != after.sda) {
        if (after.sda) {
            stopCondition();
        } else {
            startCondition();
        }
        return;
    }
    if (!before.scl && after.scl) {
        clockRose(after.sda);
    } else if (before.scl && !after.scl) {
        clockFell();
    }
}

void I2cDevicePort::record(I2cRecord::Kind kind, uint8_t value, bool ack)
{
    if (records_.size() < kMaxRecords) {
        records_.push_back(I2cRecord{scheduler_.now(), kind, value, ack});
    }
}

void I2cDevicePort::driveSdaAfterHold(bool low)
{
    pendingSdaLow_ = low;
    sdaTimer_.scheduleIn(kDataHold);
}

// A START anywhere, even inside a byte, makes every device listen for an address.
void I2cDevicePort::startCondition()
{
    record(inTransaction_ ? I2cRecord::Kind::RepeatedStart : I2cRecord::Kind::Start);
    inTransaction_ = true;
    addressPhase_ = true;
    addressed_ = nullptr;
    sending_ = false;
    bit_ = 0;
    shift_ = 0;
    pulseOpen_ = false;  // SCL is high now; its fall ends the START, not a bit
    sdaTimer_.cancel();
    bus_.release(driver_, I2cBus::Line::Sda);
}

void I2cDevicePort::stopCondition()
{
    if (addressed_ != nullptr) {
        addressed_->stop();
    }
    record(I2cRecord::Kind::Stop);
    inTransaction_ = false;
    addressed_ = nullptr;
    sending_ = false;
    sdaTimer_.cancel();
    bus_.release(driver_, I2cBus::Line::Sda);
}

void I2cDevicePort::clockRose(bool sda)
{
    if (!inTransaction_) {
        return;
    }
    pulseOpen_ = true;
    if (bit_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
    } else if (bit_ == 8) {
        ackSample_ = !sda;
    }
}

void I2cDevicePort::clockFell()
{
    if (!inTransaction_ || !pulseOpen_) {
        return;
    }
    pulseOpen_ = false;
    bit_++;
    if (bit_ == 8) {
        byteShifted();
    } else if (bit_ == 9) {
        byteAcknowledged();
    } else if (sending_ && bit_ < 8) {
        driveSdaAfterHold(((sendByte_ >> (7 - bit_)) & 1) == 0);
    }
}

// After the 8th clock: the receiving device drives its acknowledge; a
// sending device lets go of SDA for the master's.
void I2cDevicePort::byteShifted()
{
    if (sending_) {
        driveSdaAfterHold(false);
        return;
    }
    bool ack = false;
    if (addressPhase_) {
        reading_ = (shift_ & 1) != 0;
        for (I2cDevice* device : devices_) {
            if (device->address() == (shift_ >> 1)) {
                ack = device->start(reading_);
                addressed_ = ack ? device : nullptr;
                break;
            }
        }
    } else if (addressed_ != nullptr && !reading_) {
        ack = addressed_->write(shift_);
    }
    driveSdaAfterHold(ack);
}

void I2cDevicePort::byteAcknowledged()
{
    record(addressPhase_ ? I2cRecord::Kind::Address : I2cRecord::Kind::Data, shift_, ackSample_);
    const bool wasAddress = addressPhase_;
    addressPhase_ = false;
    bit_ = 0;
    shift_ = 0;

    if (addressed_ != nullptr && reading_ && (wasAddress || (sending_ && ackSample_))) {
        sending_ = true;
        sendByte_ = addressed_->read();
        driveSdaAfterHold((sendByte_ & 0x80) == 0);
        return;
    }
    sending_ = false;
    driveSdaAfterHold(false);
    if (addressed_ != nullptr && !reading_ && !wasAddress && ackSample_) {
        const Time stretch = addressed_->stretchAfterWrite();
        if (stretch > 0) {
            bus_.drive(driver_, I2cBus::Line::Scl, true);
            stretchTimer_.scheduleIn(stretch);
        }
    }
}

}  // namespace sim
