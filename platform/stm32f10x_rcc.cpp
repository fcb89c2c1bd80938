#include "stm32f10x_rcc.h"

// Decodes the clock tree as the hardware runs it (RM0008 RCC_CFGR): SWS says
// which source really drives SYSCLK, HPRE 0xxx and PPREx 0xx mean "not
// divided", PLLMUL is field + 2 with 1111 also x16.
void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks)
{
    const uint32_t cfgr = RCC->CFGR;
    uint32_t sysclk = HSI_VALUE;
    switch (cfgr & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        sysclk = HSE_VALUE;
        break;
    case RCC_CFGR_SWS_PLL: {
        uint32_t mul = ((cfgr & RCC_CFGR_PLLMULL) >> 18) + 2;
        if (mul > 16) {
            mul = 16;
        }
        uint32_t in = HSI_VALUE / 2;
        if ((cfgr & RCC_CFGR_PLLSRC) != 0) {
            in = (cfgr & RCC_CFGR_PLLXTPRE) != 0 ? HSE_VALUE / 2 : HSE_VALUE;
        }
        sysclk = in * mul;
        break;
    }
    default:
        break;
    }

    static const uint8_t ahbShift[8] = {1, 2, 3, 4, 6, 7, 8, 9}; // /2 .. /512, no /32
    const uint32_t hpre = (cfgr & RCC_CFGR_HPRE) >> 4;
    const uint32_t hclk = (hpre & 0x8) != 0 ? sysclk >> ahbShift[hpre & 0x7] : sysclk;
    const uint32_t ppre1 = (cfgr & RCC_CFGR_PPRE1) >> 8;
    const uint32_t ppre2 = (cfgr & RCC_CFGR_PPRE2) >> 11;

    RCC_Clocks->SYSCLK_Frequency = sysclk;
    RCC_Clocks->HCLK_Frequency = hclk;
    RCC_Clocks->PCLK1_Frequency = (ppre1 & 0x4) != 0 ? hclk >> ((ppre1 & 0x3) + 1) : hclk;
    RCC_Clocks->PCLK2_Frequency = (ppre2 & 0x4) != 0 ? hclk >> ((ppre2 & 0x3) + 1) : hclk;
}
