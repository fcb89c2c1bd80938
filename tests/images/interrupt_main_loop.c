/* Firmware whose main ends in while (1) once three interrupts run: SysTick
 * toggles the LED on PC13 every 50 ms, TIM2 counts 100 ms periods and
 * queues a line every other period, and USART1's TXE interrupt sends the
 * queued line byte by byte. */
#include "image.h"

#define GPIOC_CRH REG32(0x40011004)
#define GPIOC_ODR REG32(0x4001100C)
#define USART1_DR REG32(0x40013804)
#define USART1_CR1 REG32(0x4001380C)
#define USART1_CR1_TXEIE (1u << 7)
#define NVIC_ISER1 REG32(0xE000E104)
#define IRQ_USART1 37

static volatile uint32_t systicks;
static volatile uint32_t periods;
static char line[24];
static volatile uint32_t lineLength;
static volatile uint32_t sent;

void SysTick_Handler(void)
{
    if (++systicks % 50 == 0) {
        GPIOC_ODR ^= 1u << 13;
    }
}

void TIM2_IRQHandler(void)
{
    TIM2_SR = 0;
    periods++;
    if (periods % 2 == 0 && sent == lineLength) {
        const char text[] = "period ";
        uint32_t n = 0;
        for (; text[n] != '\0'; n++) {
            line[n] = text[n];
        }
        char digits[10];
        uint32_t count = 0;
        for (uint32_t value = periods; value != 0; value /= 10) {
            digits[count++] = (char)('0' + value % 10);
        }
        while (count > 0) {
            line[n++] = digits[--count];
        }
        line[n++] = '\n';
        sent = 0;
        lineLength = n;
        USART1_CR1 |= USART1_CR1_TXEIE;
    }
}

void USART1_IRQHandler(void)
{
    if (sent < lineLength) {
        USART1_DR = (uint8_t)line[sent++];
    }
    if (sent == lineLength) {
        USART1_CR1 &= ~USART1_CR1_TXEIE;
    }
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 4; /* IOPCEN */
    GPIOC_CRH = (GPIOC_CRH & ~(0xFu << 20)) | (0x2u << 20); /* PC13: 2 MHz push-pull output */
    SYST_RVR = 8000 - 1; /* 1 ms of the 8 MHz HSI */
    SYST_CVR = 0;
    SYST_CSR = 7;
    RCC_APB1ENR |= 1; /* TIM2EN */
    TIM2_PSC = 8000 - 1;
    TIM2_ARR = 100 - 1;
    TIM2_DIER = 1;
    TIM2_CR1 = 1;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    NVIC_ISER1 = 1u << (IRQ_USART1 - 32);
    while (1) {
    }
}
