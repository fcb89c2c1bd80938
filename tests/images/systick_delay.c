/* A 1 ms SysTick on HCLK (8 MHz HSI) counts 100 ticks; then a COUNTFLAG poll
 * on HCLK/8 waits for one 2 ms wrap. */
#include "image.h"

static volatile uint32_t ticks;

void SysTick_Handler(void) { ticks++; }

int main(void)
{
    console_init();
    SYST_RVR = 8000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 7; /* ENABLE, TICKINT, CLKSOURCE = HCLK */
    while (ticks < 100) {
    }
    SYST_CSR = 0;
    SYST_RVR = 2000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 1; /* ENABLE, HCLK/8 */
    while ((SYST_CSR & (1u << 16)) == 0) {
    }
    uint32_t again = SYST_CSR >> 16 & 1; /* COUNTFLAG cleared by the read before */
    print("systick: ");
    print_number(ticks);
    print(" ticks, countflag then ");
    print_number(again);
    print("\n");
    return 0;
}
