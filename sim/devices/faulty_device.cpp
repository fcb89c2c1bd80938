#include "sim/devices/faulty_device.h"

#include <utility>

namespace sim {

FaultyDevice::FaultyDevice(std::unique_ptr<I2cDevice> device, Faults faults)
    : device_(std::move(device)), faults_(faults)
{
}

bool FaultyDevice::refusesThisAcknowledge()
{
    const unsigned index = acknowledges_++;
    return faults_.nackAcknowledge && *faults_.nackAcknowledge == index;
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
    const bool refused = refusesThisAcknowledge();
    if (faults_.nackAddress || refused) {
        return false;
    }
    return device_->start(read);
}

bool FaultyDevice::write(uint8_t byte)
{
    const bool registerByte = registerByteNext_;
    registerByteNext_ = false;
    registerByteJustWritten_ = registerByte;
    const bool refused = refusesThisAcknowledge();
    if ((registerByte && faults_.nackRegister) || refused) {
        return false;
    }
    return device_->write(byte);
}

uint8_t FaultyDevice::read()
{
    const uint8_t value = device_->read();  // the register pointer still advances
    return faults_.data.value_or(value);
}

Time FaultyDevice::stretchAfterWrite()
{
    return registerByteJustWritten_ ? faults_.stretchAfterRegister : device_->stretchAfterWrite();
}

}  // namespace sim
