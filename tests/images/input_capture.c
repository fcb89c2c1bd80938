/* Measuring a pulse train on PA0 with TIM2's input capture (RM0008 §15.3.6,
 * "PWM input mode"): CH1 captures TI1's rising edges, CH2 its falling ones
 * (CC2S = 10, the neighbour's input), both through an 8-sample filter. The
 * counter runs at 1 MHz (8 MHz HSI / 8), so a difference of captures is in
 * microseconds, wraps included. After four rising edges the main loop prints
 * the last period and high time. */
#include "image.h"

#define TIM_CCR2 0x38

#define CR1_CEN (1u << 0)
#define DIER_CC1IE (1u << 1)
#define DIER_CC2IE (1u << 2)
#define SR_CC1IF (1u << 1)
#define SR_CC2IF (1u << 2)
#define SR_CC1OF (1u << 9)
#define CCMR1_CC1S_TI1 (1u << 0)
#define CCMR1_IC1F_8_SAMPLES (3u << 4)
#define CCMR1_CC2S_TI1 (2u << 8)
#define CCER_CC1E (1u << 0)
#define CCER_CC2E (1u << 4)
#define CCER_CC2P_FALLING (1u << 5)

static volatile uint32_t rises;
static volatile uint16_t lastRise;
static volatile uint16_t period;
static volatile uint16_t high;
static volatile uint32_t overcaptures;

void TIM2_IRQHandler(void)
{
    const uint32_t sr = REG32(TIM2_BASE + TIM_SR);
    if ((sr & SR_CC1OF) != 0) {
        overcaptures++;
        REG32(TIM2_BASE + TIM_SR) = ~SR_CC1OF;
    }
    if ((sr & SR_CC1IF) != 0) {
        const uint16_t rise = (uint16_t)REG32(TIM2_BASE + TIM_CCR1); /* the read clears CC1IF */
        if (rises > 0) {
            period = (uint16_t)(rise - lastRise);
        }
        lastRise = rise;
        rises++;
    }
    if ((sr & SR_CC2IF) != 0) {
        const uint16_t fall = (uint16_t)REG32(TIM2_BASE + TIM_CCR2);
        high = (uint16_t)(fall - lastRise);
    }
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 2; /* IOPAEN: PA0 stays a floating input, as after reset */
    RCC_APB1ENR |= 1u;      /* TIM2EN */
    REG32(TIM2_BASE + TIM_PSC) = 8 - 1;
    REG32(TIM2_BASE + TIM_ARR) = 0xFFFF;
    REG32(TIM2_BASE + TIM_EGR) = 1; /* UG: load the prescaler */
    REG32(TIM2_BASE + TIM_CCMR1) = CCMR1_CC1S_TI1 | CCMR1_IC1F_8_SAMPLES | CCMR1_CC2S_TI1;
    REG32(TIM2_BASE + TIM_CCER) = CCER_CC1E | CCER_CC2E | CCER_CC2P_FALLING;
    REG32(TIM2_BASE + TIM_SR) = 0;
    REG32(TIM2_BASE + TIM_DIER) = DIER_CC1IE | DIER_CC2IE;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    REG32(TIM2_BASE + TIM_CR1) = CR1_CEN;
    while (rises < 4) {
        __asm volatile("wfi");
    }
    REG32(TIM2_BASE + TIM_DIER) = 0;
    print("input capture: period ");
    print_number(period);
    print(" us, high ");
    print_number(high);
    print(" us, overcaptures ");
    print_number(overcaptures);
    print("\n");
    return 0;
}
