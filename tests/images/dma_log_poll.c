/* Waiting for a DMA log by watching its last entry, as code that knows the
 * channel fills the buffer in order does: at every TIM2 update, DMA1 channel
 * 2 (TIM2_UP, RM0008 §13.3.7 Table 78) copies GPIOA_ODR into the next of
 * eight words in SRAM; the main loop clears the log, arms the channel and
 * polls the eighth word until it is no longer zero. Six rounds, each with
 * another update period, so that the last write lands at other points of
 * the polling pass. Each round prints how many entries hold the pattern. */
#include "image.h"

#define RCC_AHBENR REG32(0x40021014)
#define GPIOA_CRL REG32(0x40010800)
#define GPIOA_ODR REG32(0x4001080C)
#define DMA_IFCR REG32(0x40020004)
#define DMA_CCR2 REG32(0x4002001C)
#define DMA_CNDTR2 REG32(0x40020020)
#define DMA_CPAR2 REG32(0x40020024)
#define DMA_CMAR2 REG32(0x40020028)

#define DIER_UDE (1u << 8)
#define CCR_EN (1u << 0)
#define CCR_MINC (1u << 7)
#define CCR_PSIZE_32 (2u << 8)
#define CCR_MSIZE_32 (2u << 10)
#define ENTRIES 8

static volatile uint32_t log_[ENTRIES];
static const uint32_t periods[] = {97, 131, 173, 211, 257, 293};

int main(void)
{
    console_init();
    RCC_AHBENR |= 1u;       /* DMA1EN */
    RCC_APB2ENR |= 1u << 2; /* IOPAEN */
    RCC_APB1ENR |= 1u;      /* TIM2EN */
    GPIOA_CRL = (GPIOA_CRL & ~0xFu) | 0x2u; /* PA0: push-pull output, 2 MHz */
    GPIOA_ODR = 0x5A01;
    REG32(TIM2_BASE + TIM_DIER) = DIER_UDE;

    for (uint32_t round = 0; round < sizeof periods / sizeof periods[0]; round++) {
        for (uint32_t i = 0; i < ENTRIES; i++) {
            log_[i] = 0;
        }
        REG32(TIM2_BASE + TIM_CR1) = 0;
        REG32(TIM2_BASE + TIM_CNT) = 0;
        REG32(TIM2_BASE + TIM_ARR) = periods[round] - 1;
        DMA_CCR2 = 0;
        DMA_IFCR = 0xFu << 4; /* channel 2's flags */
        DMA_CPAR2 = (uint32_t)&GPIOA_ODR;
        DMA_CMAR2 = (uint32_t)log_;
        DMA_CNDTR2 = ENTRIES;
        DMA_CCR2 = CCR_MINC | CCR_PSIZE_32 | CCR_MSIZE_32 | CCR_EN;
        REG32(TIM2_BASE + TIM_CR1) = 1;
        while (log_[ENTRIES - 1] == 0) {
        }
        uint32_t filled = 0;
        for (uint32_t i = 0; i < ENTRIES; i++) {
            filled += log_[i] == 0x5A01;
        }
        print("dma log: round ");
        print_number(round);
        print(", ");
        print_number(filled);
        print(" entries\n");
    }
    return 0;
}
