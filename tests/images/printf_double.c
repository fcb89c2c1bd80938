/* Firmware that does its work in an interrupt: main starts SysTick at
 * 100 Hz and ends in while (1); every tenth tick the handler prints the
 * elapsed time and a quotient as doubles with newlib's printf (soft-float
 * arithmetic and comparisons, and the IT blocks they are full of). */
#include <stdio.h>

#include "image.h"

static volatile uint32_t ticks;

void SysTick_Handler(void)
{
    ticks++;
    if (ticks % 10 == 0) {
        const double seconds = ticks * 0.01;
        printf("t=%.2f s, t/3=%.4f, %s\n", seconds, seconds / 3.0, seconds < 1.0 ? "below 1" : "1 or more");
    }
}

int main(void)
{
    console_init();
    SYST_RVR = 80000 - 1; /* 10 ms of the 8 MHz HSI */
    SYST_CVR = 0;
    SYST_CSR = 7; /* CLKSOURCE = processor clock, TICKINT, ENABLE */
    while (1) {
    }
}
