/* A CPU-bound image: the CRC-32 (IEEE 802.3, reflected, polynomial
 * 0xEDB88320) of 1 KB of pseudo-random bytes, computed bit by bit 1900 times
 * over, about 90 million instructions with no peripheral access between the
 * start and the printed result. The emulator's speed on computing code is
 * measured on it (make bench); the same image runs on any Cortex-M3 board
 * model with a USART1 that transmits without set-up. */
#include "image.h"

#define BYTES 1024u
#define ROUNDS 1900u

static uint8_t data[BYTES];

static uint32_t crc32(uint32_t crc, const uint8_t *data, uint32_t length)
{
    crc = ~crc;
    for (uint32_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

int main(void)
{
    console_init();
    uint32_t seed = 1;
    for (uint32_t i = 0; i < BYTES; i++) {
        seed = seed * 1664525u + 1013904223u; /* Numerical Recipes' LCG */
        data[i] = (uint8_t)(seed >> 24);
    }
    uint32_t crc = 0;
    for (uint32_t round = 0; round < ROUNDS; round++) {
        crc = crc32(crc, data, BYTES);
    }
    print("crc ");
    print_hex(crc);
    print("\n");
    return 0;
}
