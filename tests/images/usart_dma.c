/* Serial output by DMA as firmware does it (RM0008 §27.3.13): USART2 sends a
 * line on PA2 through DMA1 channel 7 (its TX request) and the core sleeps
 * until the channel's transfer-complete interrupt, then waits for the USART's
 * TC, the end of the last frame; then the console line itself goes out on
 * USART1 through channel 4, polling TCIF. USART2 runs at 115200 baud from
 * PCLK1 = 8 MHz (BRR = 0x45). */
#include "image.h"

#define RCC_AHBENR REG32(0x40021014)
#define GPIOA_CRL REG32(0x40010800)
#define DMA_ISR REG32(0x40020000)
#define DMA_IFCR REG32(0x40020004)
#define DMA_CCR(n) REG32(0x40020008 + 20 * ((n) - 1))
#define DMA_CNDTR(n) REG32(0x4002000C + 20 * ((n) - 1))
#define DMA_CPAR(n) REG32(0x40020010 + 20 * ((n) - 1))
#define DMA_CMAR(n) REG32(0x40020014 + 20 * ((n) - 1))
#define NVIC_ISER0_BIT(irq) (1u << (irq))
#define IRQ_DMA1_CHANNEL7 17

#define USART1_BASE 0x40013800
#define USART2_BASE 0x40004400
#define USART_SR(base) REG32((base) + 0x00)
#define USART_DR(base) REG32((base) + 0x04)
#define USART_BRR(base) REG32((base) + 0x08)
#define USART_CR1(base) REG32((base) + 0x0C)
#define USART_CR3(base) REG32((base) + 0x14)

#define SR_TC (1u << 6)
#define CR1_TE (1u << 3)
#define CR1_UE (1u << 13)
#define CR3_DMAT (1u << 7)
#define CCR_EN (1u << 0)
#define CCR_TCIE (1u << 1)
#define CCR_DIR_FROM_MEMORY (1u << 4)
#define CCR_MINC (1u << 7)
#define ISR_GIF(n) (1u << (4 * ((n) - 1)))
#define ISR_TCIF(n) (2u << (4 * ((n) - 1)))

static const char usart2Line[] = "usart2 sent by dma\n";
static char consoleLine[48];
static volatile uint32_t channel7Done;

void DMA1_Channel7_IRQHandler(void)
{
    if ((DMA_ISR & ISR_TCIF(7)) != 0) {
        DMA_IFCR = ISR_GIF(7);
        channel7Done++;
    }
}

/* Memory to a USART's DR, one byte per TX request. */
static void send_by_dma(unsigned channel, uint32_t usart, const char *text, uint32_t length, uint32_t interrupts)
{
    USART_CR3(usart) |= CR3_DMAT;
    USART_SR(usart) = ~SR_TC; /* TC cleared before the transfer, as RM0008 asks */
    DMA_CCR(channel) = 0;
    DMA_CPAR(channel) = usart + 0x04;
    DMA_CMAR(channel) = (uint32_t)text;
    DMA_CNDTR(channel) = length;
    DMA_CCR(channel) = CCR_DIR_FROM_MEMORY | CCR_MINC | interrupts | CCR_EN;
}

static uint32_t append(uint32_t at, const char *text)
{
    while (*text != '\0') {
        consoleLine[at++] = *text++;
    }
    return at;
}

int main(void)
{
    console_init();
    RCC_AHBENR |= 1u;        /* DMA1EN */
    RCC_APB1ENR |= 1u << 17; /* USART2EN */
    GPIOA_CRL = (GPIOA_CRL & ~(0xFu << 8)) | (0xBu << 8); /* PA2: AF push-pull, 50 MHz */
    USART_BRR(USART2_BASE) = 0x45;
    USART_CR1(USART2_BASE) = CR1_UE | CR1_TE;

    NVIC_ISER0 = NVIC_ISER0_BIT(IRQ_DMA1_CHANNEL7);
    send_by_dma(7, USART2_BASE, usart2Line, sizeof usart2Line - 1, CCR_TCIE);
    while (channel7Done == 0) {
        __asm volatile("wfi");
    }
    const uint32_t leftAtInterrupt = DMA_CNDTR(7);
    while ((USART_SR(USART2_BASE) & SR_TC) == 0) {
    }

    uint32_t n = append(0, "usart dma: usart2 ");
    n = append(n, leftAtInterrupt == 0 ? "all bytes" : "bytes missing");
    n = append(n, ", then this line on channel 4\n");
    send_by_dma(4, USART1_BASE, consoleLine, n, 0);
    while ((DMA_ISR & ISR_TCIF(4)) == 0) {
    }
    DMA_IFCR = ISR_GIF(4);
    while ((USART_SR(USART1_BASE) & SR_TC) == 0) {
    }
    return 0;
}
