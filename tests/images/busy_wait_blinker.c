/* A blinker as a first program often is: the LED on PC13 toggled after a
 * busy-wait delay of NOP, SUBS and BNE passes, counted for 300 ms as if each
 * pass took three cycles. Four toggles on the 8 MHz HSI, then four at 72 MHz
 * (HSE 8 MHz times 9 by the PLL, two flash wait states, the prefetch buffer
 * on, APB1 at HCLK/2). */
#include "image.h"

#define GPIOC_CRH REG32(0x40011004)
#define GPIOC_ODR REG32(0x4001100C)

static void delay(uint32_t passes)
{
    __asm__ volatile("1: nop\n"
                     "subs %0, #1\n"
                     "bne 1b\n"
                     : "+l"(passes)
                     :
                     : "cc");
}

static void blink(uint32_t passes)
{
    for (int i = 0; i < 4; i++) {
        GPIOC_ODR ^= 1u << 13;
        delay(passes);
    }
}

int main(void)
{
    RCC_APB2ENR |= 1u << 4;                                 /* IOPCEN */
    GPIOC_CRH = (GPIOC_CRH & ~(0xFu << 20)) | (0x2u << 20); /* PC13: push-pull output, 2 MHz */
    blink(8000000 / 10 * 3 / 3);

    clock_72mhz();
    blink(72000000 / 1000 * 33 / 3);
    return 0;
}
