/* WFE after SEV returns at once (SEV set the event register); the next WFE
 * sleeps until TIM2's interrupt. With SLEEPONEXIT the core sleeps again after
 * each handler, until the fourth update's handler clears it. */
#include "image.h"

#define TIM2_EGR REG32(0x40000014)

static volatile uint32_t updates;

void TIM2_IRQHandler(void)
{
    TIM2_SR = 0;
    if (++updates == 4) {
        SCB_SCR &= ~2u; /* SLEEPONEXIT */
    }
}

int main(void)
{
    console_init();
    RCC_APB1ENR |= 1; /* TIM2EN */
    TIM2_PSC = 8000 - 1; /* 1 kHz count, loaded by the update event below */
    TIM2_ARR = 10 - 1;
    TIM2_EGR = 1;
    TIM2_SR = 0;
    TIM2_DIER = 1;
    TIM2_CR1 = 1;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    __asm volatile("sev\n wfe" ::: "memory");
    uint32_t after_sev = updates;
    __asm volatile("wfe" ::: "memory");
    uint32_t after_wfe = updates;
    SCB_SCR |= 2u;
    __asm volatile("wfi" ::: "memory");
    uint32_t after_sleep_on_exit = updates;
    TIM2_CR1 = 0;
    print("events: ");
    print_number(after_sev);
    print(" ");
    print_number(after_wfe);
    print(" ");
    print_number(after_sleep_on_exit);
    print("\n");
    return 0;
}
