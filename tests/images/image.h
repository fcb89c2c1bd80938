/* What the small test images share: register access by address (RM0008 and
 * the Cortex-M3 memory map), the USART1 console at 115200 baud on the 8 MHz
 * HSI clock, and the handlers startup.c declares. */
#ifndef IMAGE_H
#define IMAGE_H

#include <stdint.h>

#define REG32(address) (*(volatile uint32_t *)(address))
#define REG16(address) (*(volatile uint16_t *)(address))

#define RCC_APB1ENR REG32(0x4002101C)
#define RCC_APB2ENR REG32(0x40021018)
#define TIM2_CR1 REG32(0x40000000)
#define TIM2_DIER REG32(0x4000000C)
#define TIM2_SR REG32(0x40000010)
#define TIM2_PSC REG32(0x40000028)
#define TIM2_ARR REG32(0x4000002C)
#define TIM3_SR REG32(0x40000410)
#define TIM4_SR REG32(0x40000810)
/* The general-purpose timers' registers, by offset from the timer's base. */
#define TIM2_BASE 0x40000000u
#define TIM3_BASE 0x40000400u
#define TIM4_BASE 0x40000800u
#define TIM_CR1 0x00
#define TIM_DIER 0x0C
#define TIM_SR 0x10
#define TIM_EGR 0x14
#define TIM_CCMR1 0x18
#define TIM_CCMR2 0x1C
#define TIM_CCER 0x20
#define TIM_CNT 0x24
#define TIM_PSC 0x28
#define TIM_ARR 0x2C
#define TIM_CCR1 0x34
#define NVIC_ISER0 REG32(0xE000E100)
#define NVIC_ISPR0 REG32(0xE000E200)
#define NVIC_IPR(n) (*(volatile uint8_t *)(0xE000E400 + (n)))
#define SYST_CSR REG32(0xE000E010)
#define SYST_RVR REG32(0xE000E014)
#define SYST_CVR REG32(0xE000E018)
#define SCB_AIRCR REG32(0xE000ED0C)
#define SCB_SCR REG32(0xE000ED10)
#define SCB_SHPR3 REG32(0xE000ED20)

#define IRQ_TIM2 28
#define IRQ_TIM3 29
#define IRQ_TIM4 30

void console_init(void);
void print(const char *text);
void print_number(uint32_t value);
void print_hex(uint32_t value);
/* clock.c, for the images that raise the clock: 72 MHz from the HSE by the PLL. */
void clock_72mhz(void);

#endif
