/* A busy wait on DWT CYCCNT (TRCENA in DEMCR, CYCCNTENA in DWT_CTRL): 8000
 * cycles of the 8 MHz HSI clock are 1 ms. */
#include "image.h"

#define DEMCR REG32(0xE000EDFC)
#define DWT_CTRL REG32(0xE0001000)
#define DWT_CYCCNT REG32(0xE0001004)

int main(void)
{
    console_init();
    uint32_t before_enable = DWT_CYCCNT;
    DEMCR |= 1u << 24;
    DWT_CYCCNT = 0;
    DWT_CTRL |= 1;
    uint32_t start = DWT_CYCCNT;
    while (DWT_CYCCNT - start < 8000) {
    }
    uint32_t waited = DWT_CYCCNT - start;
    print("dwt: ");
    print_number(before_enable);
    print(" before, ");
    print_number(waited >= 8000 && waited < 8100);
    print(" after 1 ms\n");
    return 0;
}
