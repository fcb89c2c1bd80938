/* A bring-up check that a PWM output really pulses, done by polling as
 * firmware without a spare capture channel does it: TIM2 CH1 drives PA0 with
 * a pulse of three timer ticks every 997 ticks (8 MHz, no prescaler), far
 * shorter than a pass of the sampling loop; the loop reads PA0 through IDR on
 * every pass until it has seen it high, and from then on only waits for the
 * window TIM3 times (2 ms, its update flag polled). The pulse drifts against
 * the loop, so that in most windows some read falls inside one. Each window's
 * catch is printed, then how many windows caught one. */
#include "image.h"

#define GPIOA_CRL REG32(0x40010800)
#define GPIOA_IDR REG32(0x40010808)
#define WINDOWS 12

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 2; /* IOPAEN */
    RCC_APB1ENR |= 0x3;     /* TIM2EN, TIM3EN */
    REG32(TIM2_BASE + TIM_ARR) = 997 - 1;
    REG32(TIM2_BASE + TIM_CCR1) = 3;
    REG32(TIM2_BASE + TIM_CCMR1) = 6u << 4; /* OC1M = PWM mode 1: high while CNT < CCR1 */
    REG32(TIM2_BASE + TIM_CCER) = 1;        /* CC1E */
    /* PA0: alternate-function push-pull output, 50 MHz. */
    GPIOA_CRL = (GPIOA_CRL & ~0x0000000Fu) | 0x0000000Bu;
    REG32(TIM2_BASE + TIM_CR1) = 1;

    REG32(TIM3_BASE + TIM_PSC) = 8 - 1; /* 1 MHz count */
    REG32(TIM3_BASE + TIM_ARR) = 2000 - 1;
    REG32(TIM3_BASE + TIM_EGR) = 1;     /* UG: load PSC */
    REG32(TIM3_BASE + TIM_SR) = 0;
    REG32(TIM3_BASE + TIM_CR1) = 1;

    uint32_t caught = 0;
    for (uint32_t window = 0; window < WINDOWS; window++) {
        uint32_t seen = 0;
        while ((REG32(TIM3_BASE + TIM_SR) & 1u) == 0) {
            if (!seen) {
                seen = GPIOA_IDR & 1u;
            }
        }
        REG32(TIM3_BASE + TIM_SR) = 0;
        print(seen ? "x" : ".");
        caught += seen;
    }
    print("\npulse catch: ");
    print_number(caught);
    print(" of ");
    print_number(WINDOWS);
    print(" windows\n");
    return 0;
}
