// Which peripheral-library modules the firmware sees, plus the firmware's own
// board-support headers that every module may use.
#ifndef STM32F10X_CONF_H
#define STM32F10X_CONF_H

#include "misc.h"
#include "stm32f10x_exti.h"
#include "stm32f10x_gpio.h"
#include "stm32f10x_i2c.h"
#include "stm32f10x_rcc.h"
#include "stm32f10x_tim.h"
#include "stm32f10x_usart.h"

#include "../inc/debug.h"
#include "../inc/myTim2.h"
#include "../inc/mystd.h"

#endif
