/* Registers of blocks the board has no model for (SPI1, SPI2, WWDG, CRC):
 * reads give 0, writes are dropped, the run goes on. */
#include "image.h"

int main(void)
{
    console_init();
    REG32(0x40013000) = 0x0304;      /* SPI1_CR1 */
    REG32(0x40003800) = 0x0304;      /* SPI2_CR1 */
    REG32(0x40002C00) = 0x7F;        /* WWDG_CR */
    REG32(0x40023004) = 0x5A;        /* CRC_IDR */
    uint32_t sum = REG32(0x40013000) + REG32(0x40003800) + REG32(0x40002C00) + REG32(0x40023004);
    print("unmodelled: ");
    print_number(sum);
    print("\n");
    return 0;
}
