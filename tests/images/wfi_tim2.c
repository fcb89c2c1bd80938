/* An idle loop that sleeps in WFI; TIM2's update interrupt every 10 ms
 * wakes it five times. */
#include "image.h"

static volatile uint32_t updates;

void TIM2_IRQHandler(void)
{
    TIM2_SR = 0;
    updates++;
}

int main(void)
{
    console_init();
    RCC_APB1ENR |= 1; /* TIM2EN */
    TIM2_PSC = 8000 - 1; /* 1 kHz count */
    TIM2_ARR = 10 - 1;
    TIM2_DIER = 1;
    TIM2_CR1 = 1;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    uint32_t wakeups = 0;
    while (updates < 5) {
        __asm volatile("wfi");
        wakeups++;
    }
    TIM2_CR1 = 0;
    print("wfi: ");
    print_number(wakeups);
    print(" wakeups for ");
    print_number(updates);
    print(" updates\n");
    return 0;
}
