/* An LED dimmed by PWM and a square wave from output compare, on the 8 MHz
 * HSI: TIM3 CH1 on PA6 in PWM mode 1 at 1 kHz, a quarter on, with the compare
 * value preloaded; TIM2 CH1 on PA0 toggling at every match, 500 us apart, its
 * compare interrupt counting the toggles. After 20 toggles the duty cycle
 * goes to three quarters, taken at TIM3's next update; after 20 more the
 * image stops TIM2 and parks with the PWM still running. */
#include "image.h"

#define GPIOA_CRL REG32(0x40010800)

static volatile uint32_t toggles;

void TIM2_IRQHandler(void)
{
    REG32(TIM2_BASE + TIM_SR) = ~(1u << 1); /* CC1IF */
    toggles++;
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 2;     /* IOPAEN */
    RCC_APB1ENR |= 0x3;         /* TIM2EN, TIM3EN */
    REG32(TIM3_BASE + TIM_PSC) = 8 - 1; /* 1 MHz count */
    REG32(TIM3_BASE + TIM_ARR) = 1000 - 1;
    REG32(TIM3_BASE + TIM_CCR1) = 250;
    REG32(TIM3_BASE + TIM_CCMR1) = (6u << 4) | (1u << 3); /* OC1M = PWM mode 1, OC1PE */
    REG32(TIM3_BASE + TIM_CCER) = 1;                       /* CC1E */
    REG32(TIM3_BASE + TIM_EGR) = 1;                        /* UG: load PSC and CCR1 */
    REG32(TIM3_BASE + TIM_CR1) = (1u << 7) | 1;            /* ARPE, CEN */

    REG32(TIM2_BASE + TIM_PSC) = 8 - 1;
    REG32(TIM2_BASE + TIM_ARR) = 500 - 1;
    REG32(TIM2_BASE + TIM_CCR1) = 100;
    REG32(TIM2_BASE + TIM_CCMR1) = 3u << 4; /* OC1M = toggle */
    REG32(TIM2_BASE + TIM_CCER) = 1;        /* CC1E */
    REG32(TIM2_BASE + TIM_EGR) = 1;
    REG32(TIM2_BASE + TIM_SR) = 0;
    REG32(TIM2_BASE + TIM_DIER) = 1u << 1;  /* CC1IE */
    NVIC_ISER0 = 1u << IRQ_TIM2;
    /* PA0 and PA6: alternate-function push-pull outputs, 2 MHz, once the
     * channels drive them. */
    GPIOA_CRL = (GPIOA_CRL & ~0x0F00000Fu) | 0x0A00000Au;
    REG32(TIM2_BASE + TIM_CR1) = 1;

    while (toggles < 20) {
        __asm volatile("wfi");
    }
    REG32(TIM3_BASE + TIM_CCR1) = 750;
    while (toggles < 40) {
        __asm volatile("wfi");
    }
    REG32(TIM2_BASE + TIM_CR1) = 0;
    REG32(TIM2_BASE + TIM_DIER) = 0;
    print("pwm: ");
    print_number(toggles);
    print(" toggles, PA0 ");
    print_number((REG32(0x40010808) >> 0) & 1); /* GPIOA_IDR */
    print("\n");
    return 0;
}
