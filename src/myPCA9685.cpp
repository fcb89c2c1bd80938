#include "myPCA9685.h"

PCA9685::PCA9685(uint8_t _channel) : channel(_channel)
{
}
