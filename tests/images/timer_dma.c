/* A PWM sequence fed by DMA (RM0008 §15.4.4 UDE, §13.3.7 Table 78): TIM3 CH1
 * drives PA6 at 1 kHz (1 MHz count, ARR 999) in PWM mode 1 with CCR1
 * preloaded; every update event requests DMA1 channel 3 (TIM3_UP), which
 * writes the next duty from a table into CCR1, to take effect from the
 * following update. After the channel's transfer-complete interrupt the main
 * loop lets two more updates pass, so that the last duty runs a whole period,
 * and prints what is left in the channel and in CCR1. */
#include "image.h"

#define RCC_AHBENR REG32(0x40021014)
#define GPIOA_CRL REG32(0x40010800)
#define DMA_ISR REG32(0x40020000)
#define DMA_IFCR REG32(0x40020004)
#define DMA_CCR3 REG32(0x40020030)
#define DMA_CNDTR3 REG32(0x40020034)
#define DMA_CPAR3 REG32(0x40020038)
#define DMA_CMAR3 REG32(0x4002003C)
#define IRQ_DMA1_CHANNEL3 13

#define CR1_CEN (1u << 0)
#define CR1_ARPE (1u << 7)
#define DIER_UDE (1u << 8)
#define SR_UIF (1u << 0)
#define CCMR1_OC1PE (1u << 3)
#define CCMR1_OC1M_PWM1 (6u << 4)
#define CCER_CC1E (1u << 0)
#define CCR_EN (1u << 0)
#define CCR_TCIE (1u << 1)
#define CCR_DIR_FROM_MEMORY (1u << 4)
#define CCR_MINC (1u << 7)
#define CCR_PSIZE_16 (1u << 8)
#define CCR_MSIZE_16 (1u << 10)
#define ISR_GIF3 (1u << 8)
#define ISR_TCIF3 (1u << 9)

static const uint16_t duties[] = {100, 200, 300, 400, 500, 600, 700, 800};
static volatile uint32_t sequenceDone;

void DMA1_Channel3_IRQHandler(void)
{
    if ((DMA_ISR & ISR_TCIF3) != 0) {
        DMA_IFCR = ISR_GIF3;
        sequenceDone = 1;
    }
}

static void wait_update(void)
{
    while ((REG32(TIM3_BASE + TIM_SR) & SR_UIF) == 0) {
    }
    REG32(TIM3_BASE + TIM_SR) = ~SR_UIF;
}

int main(void)
{
    console_init();
    RCC_AHBENR |= 1u;       /* DMA1EN */
    RCC_APB1ENR |= 1u << 1; /* TIM3EN */
    GPIOA_CRL = (GPIOA_CRL & ~(0xFu << 24)) | (0xBu << 24); /* PA6: AF push-pull, 50 MHz */

    REG32(TIM3_BASE + TIM_PSC) = 8 - 1;
    REG32(TIM3_BASE + TIM_ARR) = 1000 - 1;
    REG32(TIM3_BASE + TIM_CCR1) = 0;
    REG32(TIM3_BASE + TIM_CCMR1) = CCMR1_OC1M_PWM1 | CCMR1_OC1PE;
    REG32(TIM3_BASE + TIM_CCER) = CCER_CC1E;
    REG32(TIM3_BASE + TIM_CR1) = CR1_ARPE;
    REG32(TIM3_BASE + TIM_EGR) = 1; /* UG: load PSC, ARR and CCR1 before the DMA is armed */
    REG32(TIM3_BASE + TIM_SR) = 0;

    DMA_CPAR3 = TIM3_BASE + TIM_CCR1;
    DMA_CMAR3 = (uint32_t)duties;
    DMA_CNDTR3 = sizeof duties / sizeof duties[0];
    DMA_CCR3 = CCR_DIR_FROM_MEMORY | CCR_MINC | CCR_PSIZE_16 | CCR_MSIZE_16 | CCR_TCIE | CCR_EN;
    NVIC_ISER0 = 1u << IRQ_DMA1_CHANNEL3;

    REG32(TIM3_BASE + TIM_DIER) = DIER_UDE;
    REG32(TIM3_BASE + TIM_CR1) = CR1_ARPE | CR1_CEN;
    while (sequenceDone == 0) {
        __asm volatile("wfi");
    }
    REG32(TIM3_BASE + TIM_SR) = ~SR_UIF; /* set at every update so far: start counting from here */
    wait_update();
    wait_update();
    REG32(TIM3_BASE + TIM_CR1) = 0;
    print("timer dma: ");
    print_number(DMA_CNDTR3);
    print(" left, CCR1 ");
    print_number(REG32(TIM3_BASE + TIM_CCR1));
    print("\n");
    return 0;
}
