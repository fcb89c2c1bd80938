// Millisecond timebase on the TIM2 update interrupt.
#ifndef MYTIM2_H
#define MYTIM2_H

#include <stdint.h>

extern volatile uint16_t isrCount;

void tim2initNORMAL(uint16_t prs, uint16_t autoreload);
void tim2enableInterrupt(void);
void tim2Interrupthandler(void);
uint16_t millis(void);
void delay(uint16_t t_ms);

#endif
