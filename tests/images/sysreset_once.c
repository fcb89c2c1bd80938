/* SYSRESETREQ once: RAM keeps the count across the reset, the peripherals
 * come back in their reset state. */
#include "image.h"

#define RESET_MAGIC 0x5E5E7001u
__attribute__((section(".noinit"))) static uint32_t magic, resets;

int main(void)
{
    if (magic != RESET_MAGIC) {
        magic = RESET_MAGIC;
        resets = 0;
    }
    console_init();
    if (resets == 0) {
        resets++;
        print("sysreset: requesting\n");
        while ((REG32(0x40013800) & (1u << 6)) == 0) { /* TC: the line has gone */
        }
        __asm volatile("dsb");
        SCB_AIRCR = 0x05FA0000u | (1u << 2);
        __asm volatile("dsb");
        for (;;) {
        }
    }
    print("sysreset: after ");
    print_number(resets);
    print(" reset\n");
    return 0;
}
