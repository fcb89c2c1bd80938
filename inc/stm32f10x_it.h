// Interrupt entry points, bound into the vector table by name.
#ifndef STM32F10X_IT_H
#define STM32F10X_IT_H

#include <stdint.h>

extern uint8_t exIntFlag; // set when EXTI line 0 fired; nothing reads it

#ifdef __cplusplus
extern "C" {
#endif

void EXTI0_IRQHandler(void);
void TIM2_IRQHandler(void);
void I2C1_EV_IRQHandler(void);
void I2C1_ER_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif
