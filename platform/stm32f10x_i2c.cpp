#include "stm32f10x_i2c.h"
#include "stm32f10x_rcc.h"

// Pulses the peripheral's RCC reset line: every register returns to its reset value.
void I2C_DeInit(I2C_TypeDef* I2Cx)
{
    (void)I2Cx; // I2C1 is the only instance on this board
    RCC_APB1PeriphResetCmd(RCC_APB1Periph_I2C1, ENABLE);
    RCC_APB1PeriphResetCmd(RCC_APB1Periph_I2C1, DISABLE);
}

// Timing from PCLK1 as read back from RCC (RM0008 I2C_CR2, I2C_CCR, I2C_TRISE):
// FREQ is PCLK1 in MHz. Standard mode (up to 100 kHz): t_high = t_low = CCR
// PCLK1 periods, CCR at least 4, TRISE = 1000 ns / T_PCLK1 + 1 = FREQ + 1.
// Fast mode: t_high + t_low = 3 x CCR (duty 2) or 25 x CCR (duty 16/9), CCR at
// least 1, TRISE = 300 ns / T_PCLK1 + 1. CCR is 12 bits: slower rates than
// the field can express run at its maximum. CCR and TRISE are only written
// with PE = 0; ACK is only kept while PE = 1, so it is set after PE.
void I2C_Init(I2C_TypeDef* I2Cx, I2C_InitTypeDef* I2C_InitStruct)
{
    RCC_ClocksTypeDef clocks;
    RCC_GetClocksFreq(&clocks);
    const uint32_t pclk1 = clocks.PCLK1_Frequency;
    const uint32_t freqMHz = pclk1 / 1000000;
    const uint32_t speed = I2C_InitStruct->I2C_ClockSpeed;

    I2Cx->CR2 = (uint16_t)((I2Cx->CR2 & ~I2C_CR2_FREQ) | freqMHz);
    I2Cx->CR1 &= (uint16_t)~I2C_CR1_PE;

    uint32_t ccr;
    uint32_t trise;
    if (speed <= 100000) {
        ccr = pclk1 / (speed * 2);
        if (ccr < 4) {
            ccr = 4;
        }
        if (ccr > I2C_CCR_CCR) {
            ccr = I2C_CCR_CCR;
        }
        trise = freqMHz + 1;
    } else {
        const bool duty169 = I2C_InitStruct->I2C_DutyCycle == I2C_DutyCycle_16_9;
        ccr = pclk1 / (speed * (duty169 ? 25 : 3));
        if (ccr == 0) {
            ccr = 1;
        }
        if (ccr > I2C_CCR_CCR) {
            ccr = I2C_CCR_CCR;
        }
        ccr |= I2C_CCR_FS | (duty169 ? I2C_CCR_DUTY : 0);
        trise = freqMHz * 300 / 1000 + 1;
    }
    I2Cx->TRISE = (uint16_t)trise;
    I2Cx->CCR = (uint16_t)ccr;
    I2Cx->CR1 |= I2C_CR1_PE;

    I2Cx->CR1 = (uint16_t)((I2Cx->CR1 & ~(I2C_CR1_ACK | I2C_CR1_SMBTYPE | I2C_CR1_SMBUS)) |
                           I2C_InitStruct->I2C_Mode | I2C_InitStruct->I2C_Ack);
    I2Cx->OAR1 = (uint16_t)(I2C_InitStruct->I2C_AcknowledgedAddress | I2C_InitStruct->I2C_OwnAddress1);
}

