/* With MemManage, BusFault and UsageFault enabled in SHCSR, an undefined
 * instruction enters UsageFault and a load from nowhere BusFault, each with
 * its status in CFSR (and the address in BFAR); HardFault stays out of it.
 * Each handler steps over the 16-bit instruction that faulted. */
#include "image.h"

#define SCB_SHCSR REG32(0xE000ED24)
#define SCB_CFSR REG32(0xE000ED28)
#define SCB_HFSR REG32(0xE000ED2C)
#define SCB_BFAR REG32(0xE000ED38)

static volatile uint32_t usage_cfsr, bus_cfsr, bus_address;

/* The frame is on the main stack: its address is MSP at the handler's first instruction. */
__attribute__((naked)) void UsageFault_Handler(void) { __asm volatile("mrs r0, msp\n b usage_fault"); }
__attribute__((naked)) void BusFault_Handler(void) { __asm volatile("mrs r0, msp\n b bus_fault"); }

__attribute__((used)) static void usage_fault(uint32_t *frame)
{
    usage_cfsr = SCB_CFSR;
    SCB_CFSR = usage_cfsr;
    frame[6] += 2;
}

__attribute__((used)) static void bus_fault(uint32_t *frame)
{
    bus_cfsr = SCB_CFSR;
    bus_address = SCB_BFAR;
    SCB_CFSR = bus_cfsr;
    frame[6] += 2;
}

int main(void)
{
    console_init();
    SCB_SHCSR |= (1u << 16) | (1u << 17) | (1u << 18); /* MEMFAULTENA, BUSFAULTENA, USGFAULTENA */
    __asm volatile("udf #0");
    __asm volatile("mov r0, %0\n ldr r0, [r0]" ::"r"(0x30000000u) : "r0", "memory"); /* nothing is there */
    print("faults: usage ");
    print_hex(usage_cfsr);
    print(" bus ");
    print_hex(bus_cfsr);
    print(" at ");
    print_hex(bus_address);
    print(" hfsr ");
    print_hex(SCB_HFSR);
    print("\n");
    return 0;
}
