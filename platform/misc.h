// NVIC channel set-up.
#ifndef MISC_H
#define MISC_H

#include "stm32f10x.h"

typedef struct {
    uint8_t NVIC_IRQChannel;
    uint8_t NVIC_IRQChannelPreemptionPriority;
    uint8_t NVIC_IRQChannelSubPriority;
    // With DISABLE, both priority fields are ignored.
    FunctionalState NVIC_IRQChannelCmd;
} NVIC_InitTypeDef;

// Set AIRCR.PRIGROUP beforehand: priorities are packed by the grouping read during this call.
void NVIC_Init(NVIC_InitTypeDef* NVIC_InitStruct);

#endif
