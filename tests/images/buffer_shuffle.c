/* A store-heavy image: two 2 KB buffers in SRAM, each word of one rewritten
 * from a scattered word of the other, 14000 rounds over, about 57 million
 * instructions of which one in eight is a store and one in eight a load; the sum
 * of the last buffer is printed. The emulator's speed on code that writes
 * memory is measured on it (make bench). */
#include "image.h"

#define WORDS 512u
#define ROUNDS 14000u

static uint32_t buffers[2][WORDS];

int main(void)
{
    console_init();
    for (uint32_t i = 0; i < WORDS; i++) {
        buffers[0][i] = i * 2654435761u;
    }
    for (uint32_t round = 0; round < ROUNDS; round++) {
        const uint32_t *from = buffers[round & 1u];
        uint32_t *to = buffers[(round + 1u) & 1u];
        for (uint32_t i = 0; i < WORDS; i++) {
            to[i] = from[(i * 7u + round) % WORDS] + round;
        }
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < WORDS; i++) {
        sum += buffers[ROUNDS & 1u][i];
    }
    print("sum ");
    print_hex(sum);
    print("\n");
    return 0;
}
