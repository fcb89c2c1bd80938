// I2C master operations. Every operation does one documented register effect;
// flag queries read only the status register that holds the flag, because an
// SR1 read followed by an SR2 read clears ADDR (RM0008 I2C_SR1).
#ifndef STM32F10X_I2C_H
#define STM32F10X_I2C_H

#include "stm32f10x.h"

typedef struct {
    uint32_t I2C_ClockSpeed; // SCL frequency in Hz
    uint16_t I2C_Mode;
    uint16_t I2C_DutyCycle;
    uint16_t I2C_OwnAddress1;
    uint16_t I2C_Ack;
    uint16_t I2C_AcknowledgedAddress;
} I2C_InitTypeDef;

// I2C_CR1
#define I2C_CR1_PE      ((uint16_t)0x0001)
#define I2C_CR1_SMBUS   ((uint16_t)0x0002)
                                            // bit 2 reserved
#define I2C_CR1_SMBTYPE ((uint16_t)0x0008)
#define I2C_CR1_START   ((uint16_t)0x0100)
#define I2C_CR1_STOP    ((uint16_t)0x0200)
#define I2C_CR1_ACK     ((uint16_t)0x0400)
#define I2C_CR1_POS     ((uint16_t)0x0800)
#define I2C_CR1_SWRST   ((uint16_t)0x8000)
// I2C_CR2
#define I2C_CR2_FREQ    ((uint16_t)0x003F)
#define I2C_CR2_ITERREN ((uint16_t)0x0100)
#define I2C_CR2_ITEVTEN ((uint16_t)0x0200)
#define I2C_CR2_ITBUFEN ((uint16_t)0x0400)
// I2C_CCR
#define I2C_CCR_CCR  ((uint16_t)0x0FFF)
#define I2C_CCR_DUTY ((uint16_t)0x4000)
#define I2C_CCR_FS   ((uint16_t)0x8000)

#define I2C_Mode_I2C ((uint16_t)0x0000) // CR1.SMBUS = 0
#define I2C_DutyCycle_2    ((uint16_t)0x0000) // CCR.DUTY: fast-mode low/high 2
#define I2C_DutyCycle_16_9 I2C_CCR_DUTY       // fast-mode low/high 16/9
#define I2C_Ack_Enable  I2C_CR1_ACK
#define I2C_Ack_Disable ((uint16_t)0x0000)
#define I2C_AcknowledgedAddress_7bit ((uint16_t)0x4000) // OAR1: bit 14 must be kept at 1

#define I2C_Direction_Transmitter ((uint8_t)0x00) // address bit 0 = write
#define I2C_Direction_Receiver    ((uint8_t)0x01) // address bit 0 = read

// Interrupt enables, as bits of CR2
#define I2C_IT_ERR I2C_CR2_ITERREN
#define I2C_IT_EVT I2C_CR2_ITEVTEN
#define I2C_IT_BUF I2C_CR2_ITBUFEN

// Register offsets for I2C_ReadRegister
#define I2C_Register_SR1 ((uint8_t)0x14)
#define I2C_Register_SR2 ((uint8_t)0x18)

// Flags: the status register that holds the flag (marker bits 29:28) and its bit mask.
#define I2C_FLAG_IN_SR1 ((uint32_t)0x10000000)
#define I2C_FLAG_IN_SR2 ((uint32_t)0x20000000)
#define I2C_FLAG_SB    (I2C_FLAG_IN_SR1 | 0x0001)
#define I2C_FLAG_ADDR  (I2C_FLAG_IN_SR1 | 0x0002)
#define I2C_FLAG_BTF   (I2C_FLAG_IN_SR1 | 0x0004)
#define I2C_FLAG_STOPF (I2C_FLAG_IN_SR1 | 0x0010)
#define I2C_FLAG_RXNE  (I2C_FLAG_IN_SR1 | 0x0040)
#define I2C_FLAG_TXE   (I2C_FLAG_IN_SR1 | 0x0080)
#define I2C_FLAG_BERR  (I2C_FLAG_IN_SR1 | 0x0100)
#define I2C_FLAG_ARLO  (I2C_FLAG_IN_SR1 | 0x0200)
#define I2C_FLAG_AF    (I2C_FLAG_IN_SR1 | 0x0400)
#define I2C_FLAG_MSL   (I2C_FLAG_IN_SR2 | 0x0001)
#define I2C_FLAG_BUSY  (I2C_FLAG_IN_SR2 | 0x0002)
#define I2C_FLAG_TRA   (I2C_FLAG_IN_SR2 | 0x0004)

void I2C_DeInit(I2C_TypeDef* I2Cx);
void I2C_Init(I2C_TypeDef* I2Cx, I2C_InitTypeDef* I2C_InitStruct);

inline void I2C_Cmd(I2C_TypeDef* I2Cx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        I2Cx->CR1 |= I2C_CR1_PE;
    } else {
        I2Cx->CR1 &= (uint16_t)~I2C_CR1_PE;
    }
}

inline void I2C_ITConfig(I2C_TypeDef* I2Cx, uint16_t I2C_IT, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        I2Cx->CR2 |= I2C_IT;
    } else {
        I2Cx->CR2 &= (uint16_t)~I2C_IT;
    }
}

inline FlagStatus I2C_GetFlagStatus(I2C_TypeDef* I2Cx, uint32_t I2C_FLAG)
{
    const uint16_t status = (I2C_FLAG & I2C_FLAG_IN_SR2) != 0 ? I2Cx->SR2 : I2Cx->SR1;
    return (status & I2C_FLAG & 0xFFFF) != 0 ? SET : RESET;
}

// The error flags are rc_w0: writing 0 to the chosen one and 1 everywhere
// else clears that flag only.
inline void I2C_ClearFlag(I2C_TypeDef* I2Cx, uint32_t I2C_FLAG)
{
    I2Cx->SR1 = (uint16_t)~(I2C_FLAG & 0xFFFF);
}

inline void I2C_Send7bitAddress(I2C_TypeDef* I2Cx, uint8_t Address, uint8_t I2C_Direction)
{
    if (I2C_Direction != I2C_Direction_Transmitter) {
        Address |= 0x01;
    } else {
        Address &= (uint8_t)~0x01;
    }
    I2Cx->DR = Address;
}

inline uint16_t I2C_ReadRegister(I2C_TypeDef* I2Cx, uint8_t I2C_Register)
{
    return *(volatile uint16_t*)((uintptr_t)I2Cx + I2C_Register);
}

inline void I2C_SendData(I2C_TypeDef* I2Cx, uint8_t Data)
{
    I2Cx->DR = Data;
}

inline uint8_t I2C_ReceiveData(I2C_TypeDef* I2Cx)
{
    return (uint8_t)I2Cx->DR;
}

inline void I2C_GenerateSTART(I2C_TypeDef* I2Cx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        I2Cx->CR1 |= I2C_CR1_START;
    } else {
        I2Cx->CR1 &= (uint16_t)~I2C_CR1_START;
    }
}

inline void I2C_GenerateSTOP(I2C_TypeDef* I2Cx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        I2Cx->CR1 |= I2C_CR1_STOP;
    } else {
        I2Cx->CR1 &= (uint16_t)~I2C_CR1_STOP;
    }
}

inline void I2C_AcknowledgeConfig(I2C_TypeDef* I2Cx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        I2Cx->CR1 |= I2C_CR1_ACK;
    } else {
        I2Cx->CR1 &= (uint16_t)~I2C_CR1_ACK;
    }
}

#endif
