#include "sim/devices/mpu6050.h"

namespace sim {

namespace {

constexpr uint8_t kDeviceReset = 0x80;  // PWR_MGMT_1 bit 7, clears itself
constexpr uint8_t kSleep = 0x40;        // PWR_MGMT_1 bit 6, set at power-up
constexpr uint8_t kFirstSensorOutput = 0x3B;  // ACCEL_XOUT_H
constexpr uint8_t kLastSensorOutput = 0x60;   // EXT_SENS_DATA_23
constexpr uint8_t kFifoCountH = 0x72;
constexpr uint8_t kFifoCountL = 0x73;

}  // namespace

Mpu6050::Mpu6050(bool ad0High) : address_(ad0High ? 0x69 : 0x68) { powerOnReset(); }

void Mpu6050::powerOnReset()
{
    registers_.fill(0);
    registers_[kPwrMgmt1] = kSleep;
    registers_[kWhoAmI] = 0x68;  // AD0 is not reflected
}

bool Mpu6050::writable(uint8_t reg) const
{
    const bool output = reg >= kFirstSensorOutput && reg <= kLastSensorOutput;
    return reg < kWhoAmI && !output && reg != kFifoCountH && reg != kFifoCountL;
}

bool Mpu6050::start(bool read)
{
    expectPointer_ = !read;
    return true;
}

bool Mpu6050::write(uint8_t byte)
{
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
        return true;
    }
    if (writable(pointer_)) {
        registers_[pointer_] = byte;
        if (pointer_ == kPwrMgmt1 && (byte & kDeviceReset) != 0) {
            powerOnReset();
        }
    }
    pointer_++;
    return true;
}

uint8_t Mpu6050::read()
{
    const uint8_t value = pointer_ <= kWhoAmI ? registers_[pointer_] : 0;
    pointer_++;
    return value;
}

}  // namespace sim
