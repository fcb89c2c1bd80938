// A device on the I2C bus, seen at byte level (the bus's device port does the
// bits): addressed after a START with a direction, then bytes written to it
// (each acknowledged or not) or read from it, until a STOP.
#pragma once

#include <cstdint>

#include "sim/core/time.h"

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    virtual uint8_t address() const = 0;  // 7-bit
    // Addressed after a START or repeated START; true acknowledges.
    virtual bool start(bool read) = 0;
    // A byte from the master; true acknowledges it.
    virtual bool write(uint8_t byte) = 0;
    // The next byte to send to the master.
    virtual uint8_t read() = 0;
    virtual void stop() = 0;
    // How long the device holds SCL low after the byte it just acknowledged.
    virtual Time stretchAfterWrite() { return 0; }
};

}  // namespace sim
