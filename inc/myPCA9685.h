// One output channel of a PCA9685 PWM controller.
#ifndef MYPCA9685_H
#define MYPCA9685_H

#include <stdint.h>

class PCA9685 {
public:
    explicit PCA9685(uint8_t _channel);

    static uint8_t i2cadress; // controller bus address

    // Both counts start at 0 from zero-initialised storage; the constructor
    // sets the channel only.
    uint16_t lastONval;  // last ON count written to the channel
    uint16_t lastOFFval; // last OFF count written to the channel
    uint8_t channel;
};

#endif
