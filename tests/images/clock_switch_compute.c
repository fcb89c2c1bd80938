/* Work done twice, as firmware that checks its data before it raises the
 * clock and again after: a Fletcher-32 of 2 KB of pseudo-random bytes, its
 * sums folded back to 16 bits every 256 bytes, 24 times over; first on the
 * 8 MHz HSI with the flash at no wait states, then at 72 MHz (HSE 8 MHz times
 * 9 by the PLL, two flash wait states, the prefetch buffer on, APB1 at
 * HCLK/2), where USART1's divider is set again for 115200 baud. The same
 * loops take other cycles at the new flash timing. */
#include "image.h"

#define USART1_SR REG32(0x40013800)
#define USART1_BRR REG32(0x40013808)

#define BYTES 2048u
#define ROUNDS 24u

static uint8_t data[BYTES];

static uint32_t fletcher32(const uint8_t *bytes, uint32_t length)
{
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (uint32_t block = 0; block < length; block += 256u) {
        for (uint32_t i = 0; i < 256u; i++) {
            sum1 += bytes[block + i];
            sum2 += sum1;
        }
        sum1 = (sum1 & 0xFFFFu) + (sum1 >> 16);
        sum2 = (sum2 & 0xFFFFu) + (sum2 >> 16);
    }
    sum1 = (sum1 & 0xFFFFu) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFFu) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

static uint32_t work(void)
{
    uint32_t result = 0;
    for (uint32_t round = 0; round < ROUNDS; round++) {
        result = (result << 1 | result >> 31) ^ fletcher32(data, BYTES);
    }
    return result;
}

static void report(const char *clock, uint32_t result)
{
    print(clock);
    print(": fletcher ");
    print_hex(result);
    print("\n");
}

int main(void)
{
    console_init();
    uint32_t seed = 7;
    for (uint32_t i = 0; i < BYTES; i++) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = (uint8_t)(seed >> 24);
    }
    report("hsi", work());
    while ((USART1_SR & (1u << 6)) == 0) { /* TC: the last byte is out before the clock changes */
    }

    clock_72mhz();
    USART1_BRR = 0x271; /* 72 MHz / 115200 = 625 */
    report("pll", work());
    return 0;
}
