// USART set-up and polled transmission.
#ifndef STM32F10X_USART_H
#define STM32F10X_USART_H

#include "stm32f10x.h"

typedef struct {
    uint32_t USART_BaudRate;
    uint16_t USART_WordLength;
    uint16_t USART_StopBits;
    uint16_t USART_Parity;
    uint16_t USART_Mode;
    uint16_t USART_HardwareFlowControl;
} USART_InitTypeDef;

// USART_CR1
#define USART_CR1_RE  ((uint16_t)0x0004)
#define USART_CR1_TE  ((uint16_t)0x0008)
#define USART_CR1_PS  ((uint16_t)0x0200)
#define USART_CR1_PCE ((uint16_t)0x0400)
#define USART_CR1_M   ((uint16_t)0x1000)
#define USART_CR1_UE  ((uint16_t)0x2000)
// USART_CR2
#define USART_CR2_STOP ((uint16_t)0x3000)
// USART_CR3
#define USART_CR3_RTSE ((uint16_t)0x0100)
#define USART_CR3_CTSE ((uint16_t)0x0200)

#define USART_WordLength_8b ((uint16_t)0x0000) // CR1.M
#define USART_WordLength_9b USART_CR1_M
#define USART_StopBits_1    ((uint16_t)0x0000) // CR2.STOP
#define USART_StopBits_2    ((uint16_t)0x2000)
#define USART_Parity_No     ((uint16_t)0x0000) // CR1.PCE and PS
#define USART_Parity_Even   USART_CR1_PCE
#define USART_Parity_Odd    (USART_CR1_PCE | USART_CR1_PS)
#define USART_Mode_Rx       USART_CR1_RE
#define USART_Mode_Tx       USART_CR1_TE
#define USART_HardwareFlowControl_None ((uint16_t)0x0000) // CR3.RTSE and CTSE

// USART_SR flags
#define USART_FLAG_RXNE ((uint16_t)0x0020)
#define USART_FLAG_TC   ((uint16_t)0x0040)
#define USART_FLAG_TXE  ((uint16_t)0x0080)

void USART_Init(USART_TypeDef* USARTx, USART_InitTypeDef* USART_InitStruct);

inline void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        USARTx->CR1 |= USART_CR1_UE;
    } else {
        USARTx->CR1 &= (uint16_t)~USART_CR1_UE;
    }
}

inline FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t USART_FLAG)
{
    return (USARTx->SR & USART_FLAG) != 0 ? SET : RESET;
}

inline void USART_SendData(USART_TypeDef* USARTx, uint16_t Data)
{
    USARTx->DR = (uint16_t)(Data & 0x01FF);
}

#endif
