// A device with an injected fault, wrapped around a working one: it may refuse
// its address, refuse the register byte (the first byte written after its
// address), refuse any one of its acknowledges, hold SCL low for a while after
// acknowledging the register byte, send a byte of its own instead of the
// register's value, or answer at another address.
#pragma once

#include <memory>
#include <optional>

#include "sim/devices/i2c_device.h"

namespace sim {

class FaultyDevice : public I2cDevice {
public:
    struct Faults {
        bool nackAddress = false;
        bool nackRegister = false;
        Time stretchAfterRegister = 0;
        // Counted from power-up over every address and written byte it is
        // asked to acknowledge (0 = the first).
        std::optional<unsigned> nackAcknowledge;
        std::optional<uint8_t> data;     // sent for every byte read
        std::optional<uint8_t> address;  // 7-bit, instead of the device's own

        bool any() const
        {
            return nackAddress || nackRegister || stretchAfterRegister > 0 || nackAcknowledge || data || address;
        }
    };

    FaultyDevice(std::unique_ptr<I2cDevice> device, Faults faults);

    // More faults from now on (a debugger's `monitor fault`).
    void addFaults(const Faults& faults);

    uint8_t address() const override { return faults_.address.value_or(device_->address()); }
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override { device_->stop(); }
    Time stretchAfterWrite() override;

private:
    bool refusesThisAcknowledge();

    std::unique_ptr<I2cDevice> device_;
    Faults faults_;
    bool registerByteNext_ = false;
    bool registerByteJustWritten_ = false;
    unsigned acknowledges_ = 0;
};

}  // namespace sim
