/* Ordinary firmware that computes between its waits. SysTick counts 10 ms
 * ticks; the main loop waits for each tick and then runs a round of work on
 * a 256-byte buffer: an insertion sort of a copy (a loop that stores), a
 * Fletcher-style checksum (a loop that only computes, toggling the LED
 * through a pointer kept in SRAM every 64 bytes), a table of squares through
 * a helper function, a division and a conditional select, and a flag set
 * through the SRAM bit-band alias. After the rounds it prints what it found,
 * then walks a pointer off the end of SRAM: the BusFault handler notes the
 * address and steps over the load, and the walk reports where it ended. */
#include "image.h"

#define GPIOC_CRH REG32(0x40011004)
#define GPIOC_ODR_ADDRESS 0x4001100Cu
#define SCB_SHCSR REG32(0xE000ED24)
#define SCB_CFSR REG32(0xE000ED28)
#define SCB_BFAR REG32(0xE000ED38)
#define SRAM_BIT(address, bit) REG32(0x22000000 + ((uint32_t)(address) - 0x20000000) * 32 + (bit) * 4)
#define SRAM_END 0x20005000u

#define BYTES 256u
#define SORTED 64u
#define ROUNDS 12u

static volatile uint32_t ticks;
static volatile uint32_t walk_faulted;
static volatile uint32_t fault_address;
static volatile uint32_t round_flags;
static uint8_t buffer[BYTES];
static uint8_t sorted[SORTED];
static uint32_t squares[BYTES];
static volatile uint32_t *led;  /* GPIOC_ODR, read from SRAM like any driver's handle */

void SysTick_Handler(void) { ticks++; }

__attribute__((naked)) void BusFault_Handler(void) { __asm volatile("mrs r0, msp\n b bus_fault"); }

__attribute__((used)) static void bus_fault(uint32_t *frame)
{
    fault_address = SCB_BFAR;
    SCB_CFSR = SCB_CFSR;
    walk_faulted = 1;
    frame[6] += 2; /* the walk's load is 16 bits */
}

static uint32_t fletcher(const uint8_t *data, uint32_t length)
{
    uint32_t sum1 = 0, sum2 = 0;
    for (uint32_t block = 0; block < length; block += 64u) {
        for (uint32_t i = 0; i < 64u; i++) {
            sum1 += data[block + i];
            sum2 += sum1;
        }
        *led ^= 1u << 13;
    }
    return (sum2 << 16) ^ sum1;
}

static void insertion_sort(uint8_t *items, uint32_t count)
{
    for (uint32_t i = 1; i < count; i++) {
        uint8_t item = items[i];
        uint32_t j = i;
        while (j > 0 && items[j - 1] > item) {
            items[j] = items[j - 1];
            j--;
        }
        items[j] = item;
    }
}

__attribute__((noinline)) static uint32_t square(uint32_t value) { return value * value; }

static uint32_t walk_off_sram(const uint32_t *from, uint32_t *words)
{
    uint32_t sum = 0;
    const uint32_t *p = from;
    while (!walk_faulted) {
        uint32_t value;
        __asm volatile("ldr.n %0, [%1]" : "=l"(value) : "l"(p) : "memory");
        sum += value;
        p++;
    }
    *words = (uint32_t)(p - from);
    return sum;
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 4; /* IOPCEN */
    GPIOC_CRH = (GPIOC_CRH & ~0x00F00000u) | 0x00200000u; /* PC13 push-pull output */
    led = (volatile uint32_t *)GPIOC_ODR_ADDRESS;
    SCB_SHCSR |= 1u << 17; /* BUSFAULTENA */
    uint32_t seed = 7;
    for (uint32_t i = 0; i < BYTES; i++) {
        seed = seed * 1103515245u + 12345u;
        buffer[i] = (uint8_t)(seed >> 16);
    }
    SYST_RVR = 80000u - 1u; /* 10 ms of the 8 MHz core clock */
    SYST_CVR = 0;
    SYST_CSR = 7; /* processor clock, interrupt, enable */

    uint32_t checksum = 0, total = 0, largest = 0;
    for (uint32_t round = 0; round < ROUNDS; round++) {
        const uint32_t seen = ticks;
        while (ticks == seen) {
        }
        for (uint32_t i = 0; i < SORTED; i++) {
            sorted[i] = buffer[(i * 37u + round) % BYTES];
        }
        insertion_sort(sorted, SORTED);
        checksum ^= fletcher(buffer, BYTES);
        for (uint32_t i = 0; i < BYTES; i++) {
            squares[i] = square(buffer[i] + round);
            total += squares[i];
        }
        const uint32_t average = total / (BYTES * (round + 1u));
        largest = average > largest ? average : largest;
        SRAM_BIT(&round_flags, round) = 1;
        buffer[round] ^= (uint8_t)average;
    }
    SYST_CSR = 0;
    print("compute: fletcher ");
    print_hex(checksum);
    print(" sorted ");
    print_number(sorted[0]);
    print("..");
    print_number(sorted[SORTED - 1]);
    print(" largest ");
    print_number(largest);
    print(" flags ");
    print_hex(round_flags);
    print(" ticks ");
    print_number(ticks);
    print("\n");

    uint32_t words = 0;
    const uint32_t sum = walk_off_sram((const uint32_t *)(SRAM_END - 256u), &words);
    print("walk: bus fault at ");
    print_hex(fault_address);
    print(" after ");
    print_number(words);
    print(" words, sum ");
    print_hex(sum);
    print("\n");
    return 0;
}
