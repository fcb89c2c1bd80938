// Device header for the STM32F103C8 (medium density), written from RM0008 and the
// datasheet: interrupt numbers, the register blocks the firmware touches at their
// reference-manual addresses, and the bit masks the clock set-up uses.
#ifndef STM32F10X_H
#define STM32F10X_H

#include <stddef.h>
#include <stdint.h>

#if !defined(STM32F10X_MD)
#error "Velquarin is built for the medium-density STM32F103C8: define STM32F10X_MD"
#endif

#if !defined(HSE_VALUE)
#define HSE_VALUE ((uint32_t)8000000) // crystal on the board, in Hz
#endif
#define HSI_VALUE ((uint32_t)8000000) // internal RC oscillator, in Hz

#define HSE_STARTUP_TIMEOUT ((uint16_t)0x0500) // HSERDY polls before giving up

// Exception and interrupt numbers (RM0008 vector table, medium density: IRQ 0..42)
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    WWDG_IRQn = 0,
    PVD_IRQn = 1,
    TAMPER_IRQn = 2,
    RTC_IRQn = 3,
    FLASH_IRQn = 4,
    RCC_IRQn = 5,
    EXTI0_IRQn = 6,
    EXTI1_IRQn = 7,
    EXTI2_IRQn = 8,
    EXTI3_IRQn = 9,
    EXTI4_IRQn = 10,
    DMA1_Channel1_IRQn = 11,
    DMA1_Channel2_IRQn = 12,
    DMA1_Channel3_IRQn = 13,
    DMA1_Channel4_IRQn = 14,
    DMA1_Channel5_IRQn = 15,
    DMA1_Channel6_IRQn = 16,
    DMA1_Channel7_IRQn = 17,
    ADC1_2_IRQn = 18,
    USB_HP_CAN1_TX_IRQn = 19,
    USB_LP_CAN1_RX0_IRQn = 20,
    CAN1_RX1_IRQn = 21,
    CAN1_SCE_IRQn = 22,
    EXTI9_5_IRQn = 23,
    TIM1_BRK_IRQn = 24,
    TIM1_UP_IRQn = 25,
    TIM1_TRG_COM_IRQn = 26,
    TIM1_CC_IRQn = 27,
    TIM2_IRQn = 28,
    TIM3_IRQn = 29,
    TIM4_IRQn = 30,
    I2C1_EV_IRQn = 31,
    I2C1_ER_IRQn = 32,
    I2C2_EV_IRQn = 33,
    I2C2_ER_IRQn = 34,
    SPI1_IRQn = 35,
    SPI2_IRQn = 36,
    USART1_IRQn = 37,
    USART2_IRQn = 38,
    USART3_IRQn = 39,
    EXTI15_10_IRQn = 40,
    RTCAlarm_IRQn = 41,
    USBWakeUp_IRQn = 42
} IRQn_Type;

#include "core_cm3.h"
#include "system_stm32f10x.h"

typedef enum { RESET = 0, SET = 1 } FlagStatus, ITStatus;
typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;

// ---------------------------------------------------------------------------
// Register blocks. 16-bit peripherals (USART, TIM, I2C) sit in the low half of
// 32-bit slots; the pads keep every register at its manual offset.

typedef struct {
    volatile uint32_t CR;       // 0x00
    volatile uint32_t CFGR;     // 0x04
    volatile uint32_t CIR;      // 0x08
    volatile uint32_t APB2RSTR; // 0x0C
    volatile uint32_t APB1RSTR; // 0x10
    volatile uint32_t AHBENR;   // 0x14
    volatile uint32_t APB2ENR;  // 0x18
    volatile uint32_t APB1ENR;  // 0x1C
    volatile uint32_t BDCR;     // 0x20
    volatile uint32_t CSR;      // 0x24
} RCC_TypeDef;

typedef struct {
    volatile uint32_t ACR;     // 0x00
    volatile uint32_t KEYR;    // 0x04
    volatile uint32_t OPTKEYR; // 0x08
    volatile uint32_t SR;      // 0x0C
    volatile uint32_t CR;      // 0x10
    volatile uint32_t AR;      // 0x14
    uint32_t RESERVED;         // 0x18
    volatile uint32_t OBR;     // 0x1C
    volatile uint32_t WRPR;    // 0x20
} FLASH_TypeDef;

typedef struct {
    volatile uint32_t CRL;  // 0x00
    volatile uint32_t CRH;  // 0x04
    volatile uint32_t IDR;  // 0x08
    volatile uint32_t ODR;  // 0x0C
    volatile uint32_t BSRR; // 0x10
    volatile uint32_t BRR;  // 0x14
    volatile uint32_t LCKR; // 0x18
} GPIO_TypeDef;

typedef struct {
    volatile uint32_t EVCR;       // 0x00
    volatile uint32_t MAPR;       // 0x04
    volatile uint32_t EXTICR[4];  // 0x08..0x14
} AFIO_TypeDef;

typedef struct {
    volatile uint32_t IMR;   // 0x00
    volatile uint32_t EMR;   // 0x04
    volatile uint32_t RTSR;  // 0x08
    volatile uint32_t FTSR;  // 0x0C
    volatile uint32_t SWIER; // 0x10
    volatile uint32_t PR;    // 0x14
} EXTI_TypeDef;

typedef struct {
    volatile uint16_t SR;   uint16_t RESERVED0; // 0x00
    volatile uint16_t DR;   uint16_t RESERVED1; // 0x04
    volatile uint16_t BRR;  uint16_t RESERVED2; // 0x08
    volatile uint16_t CR1;  uint16_t RESERVED3; // 0x0C
    volatile uint16_t CR2;  uint16_t RESERVED4; // 0x10
    volatile uint16_t CR3;  uint16_t RESERVED5; // 0x14
    volatile uint16_t GTPR; uint16_t RESERVED6; // 0x18
} USART_TypeDef;

typedef struct {
    volatile uint16_t CR1;   uint16_t RESERVED0;  // 0x00
    volatile uint16_t CR2;   uint16_t RESERVED1;  // 0x04
    volatile uint16_t SMCR;  uint16_t RESERVED2;  // 0x08
    volatile uint16_t DIER;  uint16_t RESERVED3;  // 0x0C
    volatile uint16_t SR;    uint16_t RESERVED4;  // 0x10
    volatile uint16_t EGR;   uint16_t RESERVED5;  // 0x14
    volatile uint16_t CCMR1; uint16_t RESERVED6;  // 0x18
    volatile uint16_t CCMR2; uint16_t RESERVED7;  // 0x1C
    volatile uint16_t CCER;  uint16_t RESERVED8;  // 0x20
    volatile uint16_t CNT;   uint16_t RESERVED9;  // 0x24
    volatile uint16_t PSC;   uint16_t RESERVED10; // 0x28
    volatile uint16_t ARR;   uint16_t RESERVED11; // 0x2C
    volatile uint16_t RCR;   uint16_t RESERVED12; // 0x30 (TIM1 only)
    volatile uint16_t CCR1;  uint16_t RESERVED13; // 0x34
    volatile uint16_t CCR2;  uint16_t RESERVED14; // 0x38
    volatile uint16_t CCR3;  uint16_t RESERVED15; // 0x3C
    volatile uint16_t CCR4;  uint16_t RESERVED16; // 0x40
    volatile uint16_t BDTR;  uint16_t RESERVED17; // 0x44 (TIM1 only)
    volatile uint16_t DCR;   uint16_t RESERVED18; // 0x48
    volatile uint16_t DMAR;  uint16_t RESERVED19; // 0x4C
} TIM_TypeDef;

typedef struct {
    volatile uint16_t CR1;   uint16_t RESERVED0; // 0x00
    volatile uint16_t CR2;   uint16_t RESERVED1; // 0x04
    volatile uint16_t OAR1;  uint16_t RESERVED2; // 0x08
    volatile uint16_t OAR2;  uint16_t RESERVED3; // 0x0C
    volatile uint16_t DR;    uint16_t RESERVED4; // 0x10
    volatile uint16_t SR1;   uint16_t RESERVED5; // 0x14
    volatile uint16_t SR2;   uint16_t RESERVED6; // 0x18
    volatile uint16_t CCR;   uint16_t RESERVED7; // 0x1C
    volatile uint16_t TRISE; uint16_t RESERVED8; // 0x20
} I2C_TypeDef;

#ifdef __cplusplus
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24, "RCC layout");
static_assert(offsetof(FLASH_TypeDef, WRPR) == 0x20, "FLASH layout");
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x18, "GPIO layout");
static_assert(offsetof(AFIO_TypeDef, EXTICR) == 0x08, "AFIO layout");
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14, "EXTI layout");
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18, "USART layout");
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C, "TIM layout");
static_assert(offsetof(TIM_TypeDef, DMAR) == 0x4C, "TIM layout");
static_assert(offsetof(I2C_TypeDef, SR1) == 0x14, "I2C layout");
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20, "I2C layout");
#endif

// ---------------------------------------------------------------------------
// Memory map (RM0008 "Register boundary addresses")

#define FLASH_BASE   ((uint32_t)0x08000000) // main flash, 64 KB on the C8
#define SRAM_BASE    ((uint32_t)0x20000000) // 20 KB
#define PERIPH_BASE  ((uint32_t)0x40000000)

#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x10000)
#define AHBPERIPH_BASE  (PERIPH_BASE + 0x20000)

#define TIM2_BASE   (APB1PERIPH_BASE + 0x0000)
#define I2C1_BASE   (APB1PERIPH_BASE + 0x5400)
#define AFIO_BASE   (APB2PERIPH_BASE + 0x0000)
#define EXTI_BASE   (APB2PERIPH_BASE + 0x0400)
#define GPIOA_BASE  (APB2PERIPH_BASE + 0x0800)
#define GPIOB_BASE  (APB2PERIPH_BASE + 0x0C00)
#define GPIOC_BASE  (APB2PERIPH_BASE + 0x1000)
#define USART1_BASE (APB2PERIPH_BASE + 0x3800)
#define RCC_BASE    (AHBPERIPH_BASE + 0x1000)
#define FLASH_R_BASE (AHBPERIPH_BASE + 0x2000) // flash interface registers

#define TIM2   ((TIM_TypeDef*)TIM2_BASE)
#define I2C1   ((I2C_TypeDef*)I2C1_BASE)
#define AFIO   ((AFIO_TypeDef*)AFIO_BASE)
#define EXTI   ((EXTI_TypeDef*)EXTI_BASE)
#define GPIOA  ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB  ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC  ((GPIO_TypeDef*)GPIOC_BASE)
#define USART1 ((USART_TypeDef*)USART1_BASE)
#define RCC    ((RCC_TypeDef*)RCC_BASE)
#define FLASH  ((FLASH_TypeDef*)FLASH_R_BASE)

// ---------------------------------------------------------------------------
// RCC_CR
#define RCC_CR_HSION   ((uint32_t)0x00000001) // internal 8 MHz oscillator on
#define RCC_CR_HSIRDY  ((uint32_t)0x00000002) // internal oscillator ready
#define RCC_CR_HSITRIM ((uint32_t)0x000000F8) // bits 7:3, user trim
#define RCC_CR_HSICAL  ((uint32_t)0x0000FF00) // bits 15:8, factory calibration
#define RCC_CR_HSEON   ((uint32_t)0x00010000) // crystal oscillator on
#define RCC_CR_HSERDY  ((uint32_t)0x00020000) // crystal oscillator ready
#define RCC_CR_HSEBYP  ((uint32_t)0x00040000) // external clock instead of crystal
#define RCC_CR_CSSON   ((uint32_t)0x00080000) // clock security system on
                                              // bits 23:20 reserved
#define RCC_CR_PLLON   ((uint32_t)0x01000000) // PLL on
#define RCC_CR_PLLRDY  ((uint32_t)0x02000000) // PLL locked

// RCC_CFGR
#define RCC_CFGR_SW         ((uint32_t)0x00000003) // bits 1:0, system clock switch
#define RCC_CFGR_SW_HSI     ((uint32_t)0x00000000)
#define RCC_CFGR_SW_HSE     ((uint32_t)0x00000001)
#define RCC_CFGR_SW_PLL     ((uint32_t)0x00000002)
#define RCC_CFGR_SWS        ((uint32_t)0x0000000C) // bits 3:2, clock actually in use
#define RCC_CFGR_SWS_HSI    ((uint32_t)0x00000000)
#define RCC_CFGR_SWS_HSE    ((uint32_t)0x00000004)
#define RCC_CFGR_SWS_PLL    ((uint32_t)0x00000008)
#define RCC_CFGR_HPRE       ((uint32_t)0x000000F0) // bits 7:4, AHB divider
#define RCC_CFGR_HPRE_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_HPRE_DIV2  ((uint32_t)0x00000080)
#define RCC_CFGR_HPRE_DIV4  ((uint32_t)0x00000090)
#define RCC_CFGR_HPRE_DIV8  ((uint32_t)0x000000A0)
#define RCC_CFGR_HPRE_DIV16 ((uint32_t)0x000000B0)
#define RCC_CFGR_HPRE_DIV64 ((uint32_t)0x000000C0)
#define RCC_CFGR_HPRE_DIV128 ((uint32_t)0x000000D0)
#define RCC_CFGR_HPRE_DIV256 ((uint32_t)0x000000E0)
#define RCC_CFGR_HPRE_DIV512 ((uint32_t)0x000000F0)
#define RCC_CFGR_PPRE1       ((uint32_t)0x00000700) // bits 10:8, APB1 divider
#define RCC_CFGR_PPRE1_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE1_DIV2  ((uint32_t)0x00000400)
#define RCC_CFGR_PPRE1_DIV4  ((uint32_t)0x00000500)
#define RCC_CFGR_PPRE1_DIV8  ((uint32_t)0x00000600)
#define RCC_CFGR_PPRE1_DIV16 ((uint32_t)0x00000700)
#define RCC_CFGR_PPRE2       ((uint32_t)0x00003800) // bits 13:11, APB2 divider
#define RCC_CFGR_PPRE2_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE2_DIV2  ((uint32_t)0x00002000)
#define RCC_CFGR_PPRE2_DIV4  ((uint32_t)0x00002800)
#define RCC_CFGR_PPRE2_DIV8  ((uint32_t)0x00003000)
#define RCC_CFGR_PPRE2_DIV16 ((uint32_t)0x00003800)
#define RCC_CFGR_ADCPRE      ((uint32_t)0x0000C000) // bits 15:14
#define RCC_CFGR_PLLSRC      ((uint32_t)0x00010000) // PLL input: HSI/2 (0) or HSE path (1)
#define RCC_CFGR_PLLSRC_HSI_Div2 ((uint32_t)0x00000000)
#define RCC_CFGR_PLLSRC_HSE  ((uint32_t)0x00010000)
#define RCC_CFGR_PLLXTPRE    ((uint32_t)0x00020000) // HSE halved before the PLL
#define RCC_CFGR_PLLXTPRE_HSE_Div2 ((uint32_t)0x00020000)
#define RCC_CFGR_PLLMULL     ((uint32_t)0x003C0000) // bits 21:18, multiplier = field + 2
#define RCC_CFGR_PLLMULL2    ((uint32_t)0x00000000)
#define RCC_CFGR_PLLMULL3    ((uint32_t)0x00040000)
#define RCC_CFGR_PLLMULL4    ((uint32_t)0x00080000)
#define RCC_CFGR_PLLMULL5    ((uint32_t)0x000C0000)
#define RCC_CFGR_PLLMULL6    ((uint32_t)0x00100000)
#define RCC_CFGR_PLLMULL7    ((uint32_t)0x00140000)
#define RCC_CFGR_PLLMULL8    ((uint32_t)0x00180000)
#define RCC_CFGR_PLLMULL9    ((uint32_t)0x001C0000)
#define RCC_CFGR_PLLMULL10   ((uint32_t)0x00200000)
#define RCC_CFGR_PLLMULL11   ((uint32_t)0x00240000)
#define RCC_CFGR_PLLMULL12   ((uint32_t)0x00280000)
#define RCC_CFGR_PLLMULL13   ((uint32_t)0x002C0000)
#define RCC_CFGR_PLLMULL14   ((uint32_t)0x00300000)
#define RCC_CFGR_PLLMULL15   ((uint32_t)0x00340000)
#define RCC_CFGR_PLLMULL16   ((uint32_t)0x00380000)
#define RCC_CFGR_USBPRE      ((uint32_t)0x00400000) // bit 22
                                                    // bit 23 reserved
#define RCC_CFGR_MCO         ((uint32_t)0x07000000) // bits 26:24, clock output

// FLASH_ACR
#define FLASH_ACR_LATENCY   ((uint32_t)0x00000007) // bits 2:0, wait states
#define FLASH_ACR_LATENCY_0 ((uint32_t)0x00000000) // SYSCLK up to 24 MHz
#define FLASH_ACR_LATENCY_1 ((uint32_t)0x00000001) // up to 48 MHz
#define FLASH_ACR_LATENCY_2 ((uint32_t)0x00000002) // up to 72 MHz
#define FLASH_ACR_HLFCYA    ((uint32_t)0x00000008) // half-cycle access
#define FLASH_ACR_PRFTBE    ((uint32_t)0x00000010) // prefetch buffer enable
#define FLASH_ACR_PRFTBS    ((uint32_t)0x00000020) // prefetch buffer status

#ifdef USE_STDPERIPH_DRIVER
#include "stm32f10x_conf.h"
#endif

#endif
