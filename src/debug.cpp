#include "debug.h"
#include "stm32f10x.h"

volatile uint32_t debug32[20];

// The output latch is 0 after reset, so the LED is lit for the few
// instructions between switching the pin to output and ledAus.
void ledInit(void)
{
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOC, ENABLE);
    GPIO_InitTypeDef GPIO_InitStructure;
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_13;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_Out_PP;
    GPIO_Init(GPIOC, &GPIO_InitStructure);
    ledAus();
}

void ledAn(void)
{
    GPIO_WriteBit(GPIOC, GPIO_Pin_13, Bit_RESET);
}

void ledAus(void)
{
    GPIO_WriteBit(GPIOC, GPIO_Pin_13, Bit_SET);
}
