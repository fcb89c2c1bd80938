/* USART1 moved to PB6 (TX) / PB7 (RX) by AFIO_MAPR.USART1_REMAP (RM0008
 * §9.3.8): the console set up as usual, then its TX pin taken from PA9 (left
 * a floating input) to PB6. */
#include "image.h"

#define AFIO_MAPR REG32(0x40010004)
#define GPIOA_CRH REG32(0x40010804)
#define GPIOB_CRL REG32(0x40010C00)
#define USART1_SR REG32(0x40013800)

#define MAPR_USART1_REMAP (1u << 2)
#define SR_TC (1u << 6)

int main(void)
{
    console_init();
    RCC_APB2ENR |= (1u << 0) | (1u << 3); /* AFIOEN, IOPBEN */
    AFIO_MAPR |= MAPR_USART1_REMAP;
    GPIOB_CRL = (GPIOB_CRL & ~(0xFu << 24)) | (0xBu << 24); /* PB6: AF push-pull, 50 MHz */
    GPIOA_CRH = (GPIOA_CRH & ~(0xFu << 4)) | (0x4u << 4);   /* PA9: floating input */
    print("hello from PB6\n");
    while ((USART1_SR & SR_TC) == 0) {
    }
    return 0;
}
