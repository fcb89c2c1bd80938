/* USART1 TX on PA9 (alternate function push-pull), 8N1 at 115200 baud from
 * PCLK2 = HSI 8 MHz: BRR = 8000000 / 115200 = 69.4 -> 0x45 (RM0008 §27.3.4). */
#include "image.h"

#define GPIOA_CRH REG32(0x40010804)
#define USART1_SR REG32(0x40013800)
#define USART1_DR REG32(0x40013804)
#define USART1_BRR REG32(0x40013808)
#define USART1_CR1 REG32(0x4001380C)

void console_init(void)
{
    RCC_APB2ENR |= (1u << 14) | (1u << 2); /* USART1EN, IOPAEN */
    GPIOA_CRH = (GPIOA_CRH & ~0xF0u) | 0xB0u; /* PA9: 50 MHz output, AF push-pull */
    USART1_BRR = 0x45;
    USART1_CR1 = (1u << 13) | (1u << 3); /* UE, TE */
}

void print(const char *text)
{
    for (; *text != '\0'; text++) {
        while ((USART1_SR & (1u << 7)) == 0) { /* TXE */
        }
        USART1_DR = (uint8_t)*text;
    }
}

void print_number(uint32_t value)
{
    char digits[11];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[12];
    for (int i = 0; i < n; i++) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = '\0';
    print(text);
}

void print_hex(uint32_t value)
{
    char text[9];
    for (int i = 0; i < 8; i++) {
        text[i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    }
    text[8] = '\0';
    print(text);
}
