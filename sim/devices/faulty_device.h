// A device with an injected fault, wrapped around a working one: it may refuse
// its address, refuse the register byte (the first byte written after its
// address), or hold SCL low for a while after acknowledging that byte.
#pragma once

#include <memory>

#include "sim/devices/i2c_device.h"

namespace sim {

class FaultyDevice : public I2cDevice {
public:
    struct Faults {
        bool nackAddress = false;
        bool nackRegister = false;
        Time stretchAfterRegister = 0;
    };

    FaultyDevice(std::unique_ptr<I2cDevice> device, Faults faults);

    // More faults from now on (a debugger's `monitor fault`).
    void addFaults(const Faults& faults);

    uint8_t address() const override { return device_->address(); }
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override { return device_->read(); }
    void stop() override { device_->stop(); }
    Time stretchAfterWrite() override;

private:
    std::unique_ptr<I2cDevice> device_;
    Faults faults_;
    bool registerByteNext_ = false;
    bool registerByteJustWritten_ = false;
};

}  // namespace sim
