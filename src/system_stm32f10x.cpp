// Clock tree: 8 MHz crystal x 9 = 72 MHz SYSCLK, AHB and APB2 undivided,
// APB1 halved to its 36 MHz limit (so TIM2 runs at 2 x PCLK1 = 72 MHz).
#include "stm32f10x.h"

#define SYSCLK_FREQ_72MHz 72000000
#define VECT_TAB_OFFSET 0x0 // vector table at the start of flash

static void SetSysClock(void);
static void SetSysClockTo72(void);

void SystemInit(void)
{
    RCC->CR |= RCC_CR_HSION;
    // SW, HPRE, PPRE1, PPRE2, ADCPRE and MCO to 0: HSI drives everything undivided.
    RCC->CFGR &= (uint32_t)0xF8FF0000;
    // HSEON, CSSON and PLLON off.
    RCC->CR &= (uint32_t)0xFEF6FFFF;
    // HSEBYP may only change while the crystal oscillator is off.
    RCC->CR &= (uint32_t)0xFFFBFFFF;
    // PLLSRC, PLLXTPRE, PLLMUL and USBPRE to 0.
    RCC->CFGR &= (uint32_t)0xFF80FFFF;
    // All clock interrupts off, all ready flags and the CSS flag cleared.
    RCC->CIR = 0x009F0000;

    SetSysClock();

    SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

static void SetSysClock(void)
{
    SetSysClockTo72();
}

// Without a crystal the poll gives up after HSE_STARTUP_TIMEOUT reads and the
// system stays on HSI at 8 MHz, flash and dividers untouched.
static void SetSysClockTo72(void)
{
    volatile uint32_t StartUpCounter = 0;
    volatile uint32_t HSEStatus = 0;

    RCC->CR |= RCC_CR_HSEON;
    do {
        HSEStatus = RCC->CR & RCC_CR_HSERDY;
        StartUpCounter++;
    } while (HSEStatus == 0 && StartUpCounter != HSE_STARTUP_TIMEOUT);

    // This last read decides: a crystal ready just after the final poll is used.
    HSEStatus = (RCC->CR & RCC_CR_HSERDY) != 0 ? 1 : 0;
    if (HSEStatus != 1) {
        return;
    }

    // Two wait states must be in place before SYSCLK goes above 48 MHz.
    FLASH->ACR |= FLASH_ACR_PRFTBE;
    FLASH->ACR &= ~FLASH_ACR_LATENCY;
    FLASH->ACR |= FLASH_ACR_LATENCY_2;

    RCC->CFGR |= RCC_CFGR_HPRE_DIV1;
    RCC->CFGR |= RCC_CFGR_PPRE2_DIV1;
    RCC->CFGR |= RCC_CFGR_PPRE1_DIV2;

    RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL);
    RCC->CFGR |= RCC_CFGR_PLLSRC_HSE | RCC_CFGR_PLLMULL9;

    RCC->CR |= RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0) {
    }

    RCC->CFGR &= ~RCC_CFGR_SW;
    RCC->CFGR |= RCC_CFGR_SW_PLL;
    while ((RCC->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) {
    }
}
