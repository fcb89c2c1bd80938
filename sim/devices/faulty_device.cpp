#include "sim/devices/faulty_device.h"

#include <utility>

namespace sim {

FaultyDevice::FaultyDevice(std::unique_ptr<I2cDevice> device, Faults faults)
    : device_(std::move(device)), faults_(faults)
{
}

void FaultyDevice::addFaults(const Faults& faults)
{
    faults_.nackAddress = faults_.nackAddress || faults.nackAddress;
    faults_.nackRegister = faults_.nackRegister || faults.nackRegister;
    if (faults.stretchAfterRegister > 0) {
        faults_.stretchAfterRegister = faults.stretchAfterRegister;
    }
}

bool FaultyDevice::start(bool read)
{
    registerByteNext_ = !read;
    registerByteJustWritten_ = false;
    if (faults_.nackAddress) {
        return false;
    }
    return device_->start(read);
}

bool FaultyDevice::write(uint8_t byte)
{
    const bool registerByte = registerByteNext_;
    registerByteNext_ = false;
    registerByteJustWritten_ = registerByte;
    if (registerByte && faults_.nackRegister) {
        return false;
    }
    return device_->write(byte);
}

Time FaultyDevice::stretchAfterWrite()
{
    return registerByteJustWritten_ ? faults_.stretchAfterRegister : device_->stretchAfterWrite();
}

}  // namespace sim
