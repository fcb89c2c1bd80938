#include "stm32f10x_usart.h"
#include "stm32f10x_rcc.h"

// BRR holds USARTDIV in 12.4 fixed point, and 16 x USARTDIV = f_PCLK / baud
// (RM0008 "Fractional baud rate generation"), so BRR is that quotient rounded.
// USART1 is clocked by PCLK2, the others by PCLK1. BRR is written before TE:
// the idle frame that setting TE sends is then clocked at the final rate.
void USART_Init(USART_TypeDef* USARTx, USART_InitTypeDef* USART_InitStruct)
{
    RCC_ClocksTypeDef clocks;
    RCC_GetClocksFreq(&clocks);
    const uint32_t pclk = USARTx == USART1 ? clocks.PCLK2_Frequency : clocks.PCLK1_Frequency;
    const uint32_t baud = USART_InitStruct->USART_BaudRate;
    USARTx->BRR = (uint16_t)((pclk + baud / 2) / baud);

    USARTx->CR2 = (uint16_t)((USARTx->CR2 & ~USART_CR2_STOP) | USART_InitStruct->USART_StopBits);
    USARTx->CR1 = (uint16_t)((USARTx->CR1 & ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE |
                                              USART_CR1_RE)) |
                             USART_InitStruct->USART_WordLength | USART_InitStruct->USART_Parity |
                             USART_InitStruct->USART_Mode);
    USARTx->CR3 = (uint16_t)((USARTx->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) |
                             USART_InitStruct->USART_HardwareFlowControl);
}

