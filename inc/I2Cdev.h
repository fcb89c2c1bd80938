// Register access to devices on I2C1, carried out by the interrupt handlers.
#ifndef I2CDEV_H
#define I2CDEV_H

#include <stdint.h>

#define I2CDEV_DEFAULT_READ_TIMEOUT 1000 // ms
#define I2CDEV_SERIAL_DEBUG
#define I2CDEV_MAX_READ_LENGTH 127 // the byte count is an int8_t

class I2Cdev {
public:
    static uint16_t readTimeout;
    static bool i2cModulisReady;

    static void init(uint32_t speed, bool interrupt);
    static int8_t readByte(uint8_t devAddr, uint8_t regAddr, uint8_t* data, uint16_t timeout);
    static int8_t readBytes(uint8_t devAddr, uint8_t myregAddr, uint8_t length, uint8_t* data, uint16_t Ftimeout);
};

#endif
