#include "myTim2.h"
#include "stm32f10x.h"

volatile uint16_t isrCount;
volatile uint16_t tim2AlarmAt;
volatile uint8_t tim2AlarmArmed;

// One update every (prs + 1) x (autoreload + 1) TIM2 clocks; with the 72 MHz
// timer clock, (8, 7999) gives 1 ms.
void tim2initNORMAL(uint16_t prs, uint16_t autoreload)
{
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);
    TIM_TimeBaseInitTypeDef TIM_TimeBaseStructure;
    TIM_TimeBaseStructure.TIM_Prescaler = prs;
    TIM_TimeBaseStructure.TIM_CounterMode = TIM_CounterMode_Up;
    TIM_TimeBaseStructure.TIM_Period = autoreload;
    TIM_TimeBaseStructure.TIM_ClockDivision = TIM_CKD_DIV1;
    TIM_TimeBaseInit(TIM2, &TIM_TimeBaseStructure);
    TIM_Cmd(TIM2, ENABLE);
}

// The update flag left set by TIM_TimeBaseInit makes the first tick come at once.
void tim2enableInterrupt(void)
{
    TIM_ITConfig(TIM2, TIM_IT_Update, ENABLE);
    NVIC_InitTypeDef NVIC_InitStructure;
    NVIC_InitStructure.NVIC_IRQChannel = TIM2_IRQn;
    NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 15;
    NVIC_InitStructure.NVIC_IRQChannelSubPriority = 15;
    NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&NVIC_InitStructure);
}

void tim2Interrupthandler(void)
{
    TIM_ClearITPendingBit(TIM2, TIM_IT_Update);
    const uint16_t now = (uint16_t)(isrCount + 1);
    isrCount = now;
    if (now == tim2AlarmAt && tim2AlarmArmed != 0) {
        tim2AlarmArmed = 0;
        tim2AlarmHandler();
    }
}

uint16_t millis(void)
{
    return isrCount;
}

// Intervals are 16-bit differences, so a wait across the wrap of isrCount
// lasts as long as any other.
void delay(uint16_t t_ms)
{
    if (t_ms == 0) {
        return;
    }
    const uint16_t start = isrCount;
    while (t_ms > (uint16_t)(isrCount - start)) {
    }
}
