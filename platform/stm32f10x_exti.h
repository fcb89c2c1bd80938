// External interrupt lines.
#ifndef STM32F10X_EXTI_H
#define STM32F10X_EXTI_H

#include "stm32f10x.h"

#define EXTI_Line0 ((uint32_t)0x00001)

// PR is rc_w1: the written 1s clear their lines, 0s change nothing.
inline void EXTI_ClearITPendingBit(uint32_t EXTI_Line)
{
    EXTI->PR = EXTI_Line;
}

#endif
