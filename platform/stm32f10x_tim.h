// General-purpose timer time base and update interrupt.
#ifndef STM32F10X_TIM_H
#define STM32F10X_TIM_H

#include "stm32f10x.h"

typedef struct {
    uint16_t TIM_Prescaler;
    uint16_t TIM_CounterMode;
    uint16_t TIM_Period;
    uint16_t TIM_ClockDivision;
    uint8_t TIM_RepetitionCounter; // TIM1 only; ignored for TIM2
} TIM_TimeBaseInitTypeDef;

// TIMx_CR1
#define TIM_CR1_CEN ((uint16_t)0x0001)
#define TIM_CR1_DIR ((uint16_t)0x0010)
#define TIM_CR1_CMS ((uint16_t)0x0060)
#define TIM_CR1_CKD ((uint16_t)0x0300)
// TIMx_EGR
#define TIM_EGR_UG ((uint16_t)0x0001)

// Counter modes are the DIR and CMS fields of CR1.
#define TIM_CounterMode_Up   ((uint16_t)0x0000)
#define TIM_CounterMode_Down ((uint16_t)0x0010)
// Clock division is the CKD field of CR1.
#define TIM_CKD_DIV1 ((uint16_t)0x0000)
#define TIM_CKD_DIV2 ((uint16_t)0x0100)
#define TIM_CKD_DIV4 ((uint16_t)0x0200)

// DIER enable bits, which are also the matching SR flags.
#define TIM_IT_Update ((uint16_t)0x0001)

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct);

inline void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        TIMx->CR1 |= TIM_CR1_CEN;
    } else {
        TIMx->CR1 &= (uint16_t)~TIM_CR1_CEN;
    }
}

inline void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t TIM_IT, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        TIMx->DIER |= TIM_IT;
    } else {
        TIMx->DIER &= (uint16_t)~TIM_IT;
    }
}

// SR flags are rc_w0: the written 0 clears the chosen flag, the 1s keep the rest.
inline void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t TIM_IT)
{
    TIMx->SR = (uint16_t)~TIM_IT;
}

#endif
