/* Registers of blocks the board has no model for (DMA1, TIM3, USART2, SPI1):
 * reads give 0, writes are dropped, the run goes on. */
#include "image.h"

int main(void)
{
    console_init();
    REG32(0x40020008) = 0x1234;      /* DMA1_CCR1 */
    REG32(0x40000400) = 1;           /* TIM3_CR1 */
    REG32(0x4000440C) = 0x2000;      /* USART2_CR1 */
    REG32(0x40013000) = 0x0344;      /* SPI1_CR1 */
    uint32_t sum = REG32(0x40020008) + REG32(0x40000400) + REG32(0x4000440C) + REG32(0x40013000);
    print("unmodelled: ");
    print_number(sum);
    print("\n");
    return 0;
}
