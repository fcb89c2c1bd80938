// Millisecond timebase on the TIM2 update interrupt.
#ifndef MYTIM2_H
#define MYTIM2_H

#include <stdint.h>

extern volatile uint16_t isrCount;
// A one-shot alarm on the tick: while armed, tim2AlarmHandler runs in the
// tick at which millis() reaches tim2AlarmAt. It costs the tick one
// comparison, and it still fires when other interrupts keep the foreground out.
extern volatile uint16_t tim2AlarmAt;
extern volatile uint8_t tim2AlarmArmed;

void tim2initNORMAL(uint16_t prs, uint16_t autoreload);
void tim2enableInterrupt(void);
void tim2Interrupthandler(void);
void tim2AlarmHandler(void); // supplied by the one user of the alarm
uint16_t millis(void);
void delay(uint16_t t_ms);

#endif
