/* The LED pin toggled as fast as the core can, for ever: every pass changes
 * a pin, so no pass can be skipped and the run lasts until the time limit.
 * The emulator's memory must not grow with board time. */
#include "image.h"

#define GPIOC_CRH REG32(0x40011004)
#define GPIOC_ODR REG32(0x4001100C)

int main(void)
{
    RCC_APB2ENR |= 1u << 4;                               /* IOPCEN */
    GPIOC_CRH = (GPIOC_CRH & ~(0xFu << 20)) | (0x2u << 20); /* PC13: push-pull output, 2 MHz */
    for (;;) {
        GPIOC_ODR ^= 1u << 13;
    }
}
