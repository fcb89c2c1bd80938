// Status LED on PC13 (lit while the pin is low) and the diagnostic words.
#ifndef DEBUG_H
#define DEBUG_H

#include <stdint.h>

// Word 3: cumulative path-flag word of the I2C event handler.
// Words 4 and 5: SR1 and SR2 at the first I2C error interrupt.
extern volatile uint32_t debug32[20];

void ledInit(void);
void ledAn(void);
void ledAus(void);

#endif
