/* ADC1 as firmware reads it (RM0008 §11): ADCCLK = PCLK2 / 4 = 2 MHz, PA0
 * and PA1 in analog mode, the converter woken and given tSTAB, the
 * calibration registers reset and the calibration run; then one polled
 * conversion of PA0 (SWSTART, EOC), a scan of PA0, PA1, the temperature
 * sensor and VREFINT moved into RAM by DMA1 channel 1, and one conversion of
 * PA1 ended by the EOC interrupt. */
#include "image.h"

#define RCC_CFGR REG32(0x40021004)
#define RCC_AHBENR REG32(0x40021014)
#define GPIOA_CRL REG32(0x40010800)

#define ADC1_SR REG32(0x40012400)
#define ADC1_CR1 REG32(0x40012404)
#define ADC1_CR2 REG32(0x40012408)
#define ADC1_SMPR1 REG32(0x4001240C)
#define ADC1_SMPR2 REG32(0x40012410)
#define ADC1_SQR1 REG32(0x4001242C)
#define ADC1_SQR3 REG32(0x40012434)
#define ADC1_DR_ADDRESS 0x4001244Cu
#define ADC1_DR REG32(ADC1_DR_ADDRESS)

#define SR_EOC (1u << 1)
#define CR1_EOCIE (1u << 5)
#define CR1_SCAN (1u << 8)
#define CR2_ADON (1u << 0)
#define CR2_CAL (1u << 2)
#define CR2_RSTCAL (1u << 3)
#define CR2_DMA (1u << 8)
#define CR2_EXTSEL_SWSTART (7u << 17)
#define CR2_EXTTRIG (1u << 20)
#define CR2_SWSTART (1u << 22)
#define CR2_TSVREFE (1u << 23)

#define DMA_ISR REG32(0x40020000)
#define DMA_IFCR REG32(0x40020004)
#define DMA_CCR1 REG32(0x40020008)
#define DMA_CNDTR1 REG32(0x4002000C)
#define DMA_CPAR1 REG32(0x40020010)
#define DMA_CMAR1 REG32(0x40020014)
#define CCR_EN (1u << 0)
#define CCR_MINC (1u << 7)
#define CCR_PSIZE_16 (1u << 8)
#define CCR_MSIZE_16 (1u << 10)
#define ISR_GIF1 (1u << 0)
#define ISR_TCIF1 (1u << 1)

#define IRQ_ADC1_2 18
#define CHANNEL_TEMPERATURE 16
#define CHANNEL_VREFINT 17

static volatile uint16_t scan[4];
static volatile uint32_t interruptResult;
static volatile uint32_t interrupts;

void ADC1_2_IRQHandler(void)
{
    if ((ADC1_SR & SR_EOC) != 0) {
        interruptResult = ADC1_DR; /* the read clears EOC */
        interrupts++;
    }
}

/* At 8 MHz one pass is a few cycles: 20 passes are well over tSTAB (1 us). */
static void wait_stabilisation(void)
{
    for (volatile int i = 0; i < 20; i++) {
    }
}

static void print_reading(const char *name, uint32_t value)
{
    print(" ");
    print(name);
    print(" ");
    print_number(value);
}

int main(void)
{
    console_init();
    RCC_CFGR = (RCC_CFGR & ~(3u << 14)) | (1u << 14); /* ADCPRE: PCLK2 / 4 */
    RCC_APB2ENR |= (1u << 9) | (1u << 2);             /* ADC1EN, IOPAEN */
    RCC_AHBENR |= 1u;                                 /* DMA1EN */
    GPIOA_CRL &= ~0xFFu;                              /* PA0, PA1: analog input */

    ADC1_CR2 = CR2_ADON;
    wait_stabilisation();
    ADC1_CR2 |= CR2_RSTCAL;
    while ((ADC1_CR2 & CR2_RSTCAL) != 0) {
    }
    ADC1_CR2 |= CR2_CAL;
    while ((ADC1_CR2 & CR2_CAL) != 0) {
    }
    print("adc: calibrated, code ");
    print_number(ADC1_DR & 0xFFFu);
    print("\n");

    /* One conversion of channel 0 at 55.5 cycles, polled. */
    ADC1_SMPR2 = (5u << 0) | (5u << 3);
    ADC1_SQR1 = 0;
    ADC1_SQR3 = 0;
    ADC1_CR2 |= CR2_EXTSEL_SWSTART | CR2_EXTTRIG;
    ADC1_CR2 |= CR2_SWSTART;
    while ((ADC1_SR & SR_EOC) == 0) {
    }
    print("single:");
    print_reading("PA0", ADC1_DR);
    print("\n");

    /* The sensor and VREFINT want 17.1 us of sampling: 239.5 cycles. */
    ADC1_SMPR1 = (7u << 18) | (7u << 21);
    ADC1_SQR1 = 3u << 20; /* four conversions */
    ADC1_SQR3 = 0u | (1u << 5) | (CHANNEL_TEMPERATURE << 10) | (CHANNEL_VREFINT << 15);
    ADC1_CR1 = CR1_SCAN;
    DMA_CCR1 = 0;
    DMA_CPAR1 = ADC1_DR_ADDRESS;
    DMA_CMAR1 = (uint32_t)scan;
    DMA_CNDTR1 = 4;
    DMA_CCR1 = CCR_PSIZE_16 | CCR_MSIZE_16 | CCR_MINC | CCR_EN;
    ADC1_CR2 |= CR2_TSVREFE | CR2_DMA;
    ADC1_CR2 |= CR2_SWSTART;
    while ((DMA_ISR & ISR_TCIF1) == 0) {
    }
    DMA_IFCR = ISR_GIF1;
    print("scan:");
    print_reading("PA0", scan[0]);
    print_reading("PA1", scan[1]);
    print_reading("temperature", scan[2]);
    print_reading("vrefint", scan[3]);
    print("\n");

    /* One conversion of channel 1, ended by the EOC interrupt. */
    ADC1_CR2 &= ~CR2_DMA;
    DMA_CCR1 = 0;
    ADC1_CR1 = CR1_EOCIE;
    ADC1_SQR1 = 0;
    ADC1_SQR3 = 1;
    NVIC_ISER0 = 1u << IRQ_ADC1_2;
    ADC1_CR2 |= CR2_SWSTART;
    while (interrupts == 0) {
        __asm volatile("wfi");
    }
    print("interrupt:");
    print_reading("PA1", interruptResult);
    print("\n");
    return 0;
}
