#include "stm32f10x_tim.h"

// PSC is buffered and only reaches the counter at an update event, so the
// set-up ends with UG; with URS = 0 that also sets UIF (RM0008 TIMx_EGR).
void TIM_TimeBaseInit(TIM_TypeDef* TIMx, TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct)
{
    uint16_t cr1 = TIMx->CR1;
    cr1 &= (uint16_t)~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD);
    cr1 |= TIM_TimeBaseInitStruct->TIM_CounterMode | TIM_TimeBaseInitStruct->TIM_ClockDivision;
    TIMx->CR1 = cr1;
    TIMx->ARR = TIM_TimeBaseInitStruct->TIM_Period;
    TIMx->PSC = TIM_TimeBaseInitStruct->TIM_Prescaler;
    TIMx->EGR = TIM_EGR_UG;
}

