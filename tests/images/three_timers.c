/* TIM2, TIM3 and TIM4 side by side, each with its own update interrupt and
 * period (1, 2 and 5 ms at the 8 MHz HSI): the main loop sleeps until TIM4
 * has counted ten updates, then prints what each handler counted. */
#include "image.h"

static volatile uint32_t updates[3];

void TIM2_IRQHandler(void)
{
    TIM2_SR = 0;
    updates[0]++;
}

void TIM3_IRQHandler(void)
{
    TIM3_SR = 0;
    updates[1]++;
}

void TIM4_IRQHandler(void)
{
    TIM4_SR = 0;
    updates[2]++;
}

static void start_timer(uint32_t base, uint32_t milliseconds)
{
    REG32(base + TIM_PSC) = 800 - 1; /* 10 kHz count */
    REG32(base + TIM_ARR) = 10 * milliseconds - 1;
    REG32(base + TIM_EGR) = 1; /* UG: load the prescaler */
    REG32(base + TIM_SR) = 0;
    REG32(base + TIM_DIER) = 1; /* UIE */
}

int main(void)
{
    console_init();
    RCC_APB1ENR |= 0x7; /* TIM2EN, TIM3EN, TIM4EN */
    start_timer(TIM2_BASE, 1);
    start_timer(TIM3_BASE, 2);
    start_timer(TIM4_BASE, 5);
    NVIC_ISER0 = (1u << IRQ_TIM2) | (1u << IRQ_TIM3) | (1u << IRQ_TIM4);
    /* Started together, so that the periods stay in step. */
    REG32(TIM2_BASE + TIM_CR1) = 1;
    REG32(TIM3_BASE + TIM_CR1) = 1;
    REG32(TIM4_BASE + TIM_CR1) = 1;
    while (updates[2] < 10) {
        __asm volatile("wfi");
    }
    REG32(TIM2_BASE + TIM_CR1) = 0;
    REG32(TIM3_BASE + TIM_CR1) = 0;
    REG32(TIM4_BASE + TIM_CR1) = 0;
    print("timers: ");
    print_number(updates[0]);
    print(" ");
    print_number(updates[1]);
    print(" ");
    print_number(updates[2]);
    print("\n");
    return 0;
}
