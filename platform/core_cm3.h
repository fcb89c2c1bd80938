// Cortex-M3 system registers used by the firmware (ARMv7-M, PM0056): NVIC and SCB.
#ifndef CORE_CM3_H
#define CORE_CM3_H

#include <stddef.h>
#include <stdint.h>

#define __NVIC_PRIO_BITS 4 // the STM32F1 implements priority bits 7:4 only

typedef struct {
    volatile uint32_t ISER[8];  // 0xE000E100 set-enable
    uint32_t RESERVED0[24];
    volatile uint32_t ICER[8];  // 0xE000E180 clear-enable
    uint32_t RESERVED1[24];
    volatile uint32_t ISPR[8];  // 0xE000E200 set-pending
    uint32_t RESERVED2[24];
    volatile uint32_t ICPR[8];  // 0xE000E280 clear-pending
    uint32_t RESERVED3[24];
    volatile uint32_t IABR[8];  // 0xE000E300 active
    uint32_t RESERVED4[56];
    volatile uint8_t IP[240];   // 0xE000E400 one priority byte per interrupt
    uint32_t RESERVED5[644];
    volatile uint32_t STIR;     // 0xE000EF00 software trigger
} NVIC_Type;

typedef struct {
    volatile uint32_t CPUID;   // 0xE000ED00
    volatile uint32_t ICSR;    // 0xE000ED04
    volatile uint32_t VTOR;    // 0xE000ED08
    volatile uint32_t AIRCR;   // 0xE000ED0C
    volatile uint32_t SCR;     // 0xE000ED10
    volatile uint32_t CCR;     // 0xE000ED14
    volatile uint8_t SHP[12];  // 0xE000ED18 system handler priorities 4..15
    volatile uint32_t SHCSR;   // 0xE000ED24
    volatile uint32_t CFSR;    // 0xE000ED28
    volatile uint32_t HFSR;    // 0xE000ED2C
    volatile uint32_t DFSR;    // 0xE000ED30
    volatile uint32_t MMFAR;   // 0xE000ED34
    volatile uint32_t BFAR;    // 0xE000ED38
    volatile uint32_t AFSR;    // 0xE000ED3C
} SCB_Type;

#ifdef __cplusplus
static_assert(offsetof(NVIC_Type, ICER) == 0x80, "NVIC layout");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC layout");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC layout");
static_assert(offsetof(SCB_Type, SHP) == 0x18, "SCB layout");
static_assert(offsetof(SCB_Type, AFSR) == 0x3C, "SCB layout");
#endif

#define SCS_BASE  ((uint32_t)0xE000E000)
#define NVIC_BASE (SCS_BASE + 0x0100)
#define SCB_BASE  (SCS_BASE + 0x0D00)

#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB  ((SCB_Type*)SCB_BASE)

#define SCB_AIRCR_PRIGROUP_Pos 8
#define SCB_AIRCR_PRIGROUP_Msk ((uint32_t)0x00000700) // bits 10:8, binary point

#endif
