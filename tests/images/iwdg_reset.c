/* The independent watchdog as firmware uses it to get out of a hang: the
 * first boot reads the reset flags (a power-on: PORRSTF and PINRSTF), clears
 * them, starts the watchdog and gives it a 10 ms timeout (LSI / 4, reload 99),
 * refreshes it five times 5 ms apart, then hangs. The watchdog resets the
 * chip; RAM survives, so the second boot knows it is the second, finds
 * IWDGRSTF, clears the flags and ends (the watchdog stopped with the reset). */
#include "image.h"

#define RCC_CSR REG32(0x40021024)
#define RCC_CSR_LSIRDY (1u << 1)
#define RCC_CSR_RMVF (1u << 24)
#define RCC_CSR_FLAGS 0xFC000000u
#define IWDG_KR REG32(0x40003000)
#define IWDG_PR REG32(0x40003004)
#define IWDG_RLR REG32(0x40003008)
#define IWDG_SR REG32(0x4000300C)

#define BOOT_MAGIC 0x1D6B0071u
__attribute__((section(".noinit"))) static uint32_t magic, boots;

/* 5 ms on SysTick's HCLK/8 (1 MHz at the 8 MHz HSI). */
static void wait_5ms(void)
{
    SYST_RVR = 5000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 1;
    while ((SYST_CSR & (1u << 16)) == 0) {
    }
    SYST_CSR = 0;
}

int main(void)
{
    if (magic != BOOT_MAGIC) {
        magic = BOOT_MAGIC;
        boots = 0;
    }
    boots++;
    console_init();
    uint32_t flags = RCC_CSR & RCC_CSR_FLAGS;
    RCC_CSR |= RCC_CSR_RMVF;
    print("iwdg: boot ");
    print_number(boots);
    print(", flags ");
    print_hex(flags);
    if (boots > 1) {
        print(", then ");
        print_hex(RCC_CSR & RCC_CSR_FLAGS);
        print("\n");
        return 0;
    }
    IWDG_KR = 0xCCCC; /* started: the LSI comes on */
    IWDG_KR = 0x5555;
    IWDG_PR = 0;       /* LSI / 4: 0.1 ms a count */
    IWDG_RLR = 99;
    while (IWDG_SR != 0) { /* PVU, RVU: the values reach the watchdog on the LSI */
    }
    IWDG_KR = 0xAAAA;
    while ((RCC_CSR & RCC_CSR_LSIRDY) == 0) {
    }
    print(", lsi on\n");
    while ((REG32(0x40013800) & (1u << 6)) == 0) { /* TC: the line has gone */
    }
    for (int i = 0; i < 5; i++) {
        wait_5ms();
        IWDG_KR = 0xAAAA;
    }
    for (;;) {
    }
}
