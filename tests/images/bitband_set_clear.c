/* Bit-band aliases (PM0056 §2.2.5): a bit of an SRAM word set and cleared
 * through its alias word, and PC13 through the alias of GPIOC_ODR. */
#include "image.h"

#define SRAM_BIT(address, bit) REG32(0x22000000 + ((uint32_t)(address) - 0x20000000) * 32 + (bit) * 4)
#define PERIPH_BIT(address, bit) REG32(0x42000000 + ((uint32_t)(address) - 0x40000000) * 32 + (bit) * 4)
#define GPIOC_CRH 0x40011004
#define GPIOC_ODR 0x4001100C

static volatile uint32_t word = 0x0000F000;

int main(void)
{
    console_init();
    SRAM_BIT(&word, 3) = 1;
    SRAM_BIT(&word, 12) = 0;
    uint32_t bit3 = SRAM_BIT(&word, 3);
    RCC_APB2ENR |= 1u << 4; /* IOPCEN */
    REG32(GPIOC_CRH) = (REG32(GPIOC_CRH) & ~0x00F00000u) | 0x00200000u; /* PC13 push-pull output */
    PERIPH_BIT(GPIOC_ODR, 13) = 1;
    uint32_t odr_set = REG32(GPIOC_ODR);
    PERIPH_BIT(GPIOC_ODR, 13) = 0;
    print("bitband: word ");
    print_hex(word);
    print(" bit3 ");
    print_number(bit3);
    print(" odr ");
    print_hex(odr_set);
    print(" then ");
    print_hex(REG32(GPIOC_ODR));
    print("\n");
    return 0;
}
