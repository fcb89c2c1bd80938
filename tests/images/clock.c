/* The clock most F103 projects run at: 72 MHz from the 8 MHz HSE times 9 by
 * the PLL, with the flash at two wait states and the prefetch buffer on
 * (RM0008 §3.3.3) and APB1 at HCLK/2 (36 MHz at most). */
#include "image.h"

#define RCC_CR REG32(0x40021000)
#define RCC_CFGR REG32(0x40021004)
#define FLASH_ACR REG32(0x40022000)

void clock_72mhz(void)
{
    RCC_CR |= 1u << 16; /* HSEON */
    while ((RCC_CR & (1u << 17)) == 0) {
    }
    FLASH_ACR = (1u << 4) | 2;                      /* PRFTBE, two wait states */
    RCC_CFGR = (7u << 18) | (1u << 16) | (4u << 8); /* PLLMUL 9, PLLSRC HSE, PPRE1 HCLK/2 */
    RCC_CR |= 1u << 24;                             /* PLLON */
    while ((RCC_CR & (1u << 25)) == 0) {
    }
    RCC_CFGR |= 2u; /* SW: PLL */
    while ((RCC_CFGR & (3u << 2)) != (2u << 2)) {
    }
}
