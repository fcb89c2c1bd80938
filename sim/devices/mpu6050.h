// InvenSense MPU-6050 as an I2C target (PS-MPU-6000A §9, RM-MPU-6000A): address
// 0x68, or 0x69 with AD0 high; a register file with the power-up values; a
// register pointer set by the first written byte of a transaction and
// advanced by every further byte written or read. Sensor outputs read 0 (the
// device wakes up asleep); registers past WHO_AM_I read 0 and ignore writes.
#pragma once

#include <array>

#include "sim/devices/i2c_device.h"

namespace sim {

class Mpu6050 : public I2cDevice {
public:
    static constexpr uint8_t kPwrMgmt1 = 0x6B;
    static constexpr uint8_t kWhoAmI = 0x75;

    explicit Mpu6050(bool ad0High = false);

    uint8_t address() const override { return address_; }
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override {}

    uint8_t registerValue(uint8_t reg) const { return registers_[reg]; }
    void setRegister(uint8_t reg, uint8_t value) { registers_[reg] = value; }
    uint8_t pointer() const { return pointer_; }

private:
    void powerOnReset();
    bool writable(uint8_t reg) const;

    uint8_t address_;
    std::array<uint8_t, 256> registers_{};
    uint8_t pointer_ = 0;
    bool expectPointer_ = false;  // the next written byte sets the pointer
};

}  // namespace sim
