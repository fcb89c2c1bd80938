#include "stm32f10x_it.h"
#include "i2c.h"
#include "stm32f10x.h"

uint8_t exIntFlag;

void EXTI0_IRQHandler(void)
{
    EXTI_ClearITPendingBit(EXTI_Line0);
    exIntFlag = 1;
}

void TIM2_IRQHandler(void)
{
    tim2Interrupthandler();
}

void I2C1_EV_IRQHandler(void)
{
    i2c_handleEventInterrupt_ReadMethod1();
}

void I2C1_ER_IRQHandler(void)
{
    i2c_handleErrorInterrupt();
}
