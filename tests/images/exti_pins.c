/* Edges on input pins through the EXTI, as a board with buttons and sensor
 * outputs uses it: PA0's rising edges interrupt on EXTI0, PA5's edges of both
 * kinds on EXTI9_5, PB12's falling edges on EXTI15_10 (AFIO_EXTICR4 selects
 * port B for line 12); PB1's falling edge is an event only (EMR), which wakes
 * WFE and leaves its pending bit. The pins are driven from outside:
 * --pin PA0=1@5,0@6,1@7,0@8,1@9 --pin PA5=1@10,0@11 --pin PB12=1@12,0@13
 * --pin PB1=1@14,0@30 */
#include "image.h"

#define RCC_APB2ENR_AFIOEN (1u << 0)
#define RCC_APB2ENR_IOPAEN (1u << 2)
#define RCC_APB2ENR_IOPBEN (1u << 3)
#define GPIOA_CRL REG32(0x40010800)
#define GPIOA_ODR REG32(0x4001080C)
#define AFIO_EXTICR1 REG32(0x40010008)
#define AFIO_EXTICR4 REG32(0x40010014)
#define EXTI_IMR REG32(0x40010400)
#define EXTI_EMR REG32(0x40010404)
#define EXTI_RTSR REG32(0x40010408)
#define EXTI_FTSR REG32(0x4001040C)
#define EXTI_PR REG32(0x40010414)
#define NVIC_ISER1 REG32(0xE000E104)

#define IRQ_EXTI0 6
#define IRQ_EXTI9_5 23
#define IRQ_EXTI15_10 40

static volatile uint32_t rising0, edges5, falling12;

void EXTI0_IRQHandler(void)
{
    EXTI_PR = 1u << 0;
    rising0++;
}

void EXTI9_5_IRQHandler(void)
{
    if (EXTI_PR & (1u << 5)) {
        EXTI_PR = 1u << 5;
        edges5++;
    }
}

void EXTI15_10_IRQHandler(void)
{
    if (EXTI_PR & (1u << 12)) {
        EXTI_PR = 1u << 12;
        falling12++;
    }
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN;
    /* PA0 and PA5 inputs with pull-down; PB1 and PB12 stay floating inputs. */
    GPIOA_CRL = (GPIOA_CRL & ~0x00F0000Fu) | 0x00800008u;
    GPIOA_ODR &= ~((1u << 0) | (1u << 5));
    AFIO_EXTICR1 = 1u << 4;  /* line 1: port B */
    AFIO_EXTICR4 = 1u << 0;  /* line 12: port B */
    EXTI_RTSR = (1u << 0) | (1u << 5);
    EXTI_FTSR = (1u << 1) | (1u << 5) | (1u << 12);
    EXTI_EMR = 1u << 1;
    EXTI_IMR = (1u << 0) | (1u << 5) | (1u << 12);
    NVIC_ISER0 = (1u << IRQ_EXTI0) | (1u << IRQ_EXTI9_5);
    NVIC_ISER1 = 1u << (IRQ_EXTI15_10 - 32);
    print("exti: armed\n");

    while (falling12 == 0) {
        __asm volatile("wfi");
    }
    /* The handlers' returns set the event register: clear it, then wait for PB1. */
    __asm volatile("sev\n wfe\n wfe" ::: "memory");
    uint32_t pending = EXTI_PR;
    EXTI_PR = pending;
    EXTI_IMR = 0;

    print("exti: rising ");
    print_number(rising0);
    print(", both ");
    print_number(edges5);
    print(", falling ");
    print_number(falling12);
    print(", event pending ");
    print_hex(pending);
    print("\n");
    return 0;
}
