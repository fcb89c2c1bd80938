/* Known instruction sequences timed with the DWT cycle counter (and one with
 * SysTick on HCLK), each as the difference between calling the sequence and
 * calling an empty function from the same memory: a short loop from flash at
 * 0, 1 and 2 wait states with the prefetch buffer on and off and from SRAM,
 * a branch taken and not taken, load/store pairs, an exception's entry and
 * return, a tail-chain and a late arrival (TIM2 pending during PendSV's
 * entry). Prints one "name cycles" line each. The core runs
 * on the 8 MHz HSI; extra wait states are allowed at any clock. */
#include "image.h"

#define DEMCR REG32(0xE000EDFC)
#define DWT_CTRL REG32(0xE0001000)
#define DWT_CYCCNT REG32(0xE0001004)
#define SCB_ICSR REG32(0xE000ED04)
#define FLASH_ACR REG32(0x40022000)

#define ICSR_PENDSVSET (1u << 28)
#define ICSR_PENDSTSET (1u << 26)
#define ACR_PRFTBE (1u << 4)

typedef void (*sequence)(uint32_t arg);

/* Each sequence starts a 64-bit flash line of its own, so that the lines its
 * fetches enter are the same wherever the linker puts it. */
__asm__(".syntax unified\n"
        ".text\n"
        ".balign 8\n"
        ".global copied_start\n"
        "copied_start:\n"
        ".thumb_func\n"
        "empty: bx lr\n"
        ".balign 8\n"
        /* Ten passes of NOP, SUBS and BNE; the branch is taken nine times. */
        ".thumb_func\n"
        "loop: movs r1, #10\n"
        "1: nop\n"
        "subs r1, #1\n"
        "bne 1b\n"
        "bx lr\n"
        ".balign 8\n"
        ".global copied_end\n"
        "copied_end:\n"
        ".thumb_func\n"
        "taken: cmp r0, r0\n"
        "beq 1f\n"
        "nop\n"
        "1: bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "not_taken: cmp r0, r0\n"
        "bne 1f\n"
        "1: bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "load_store: ldr r1, [r0]\n"
        "str r1, [r0, #4]\n"
        "bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "load_load: ldr r1, [r0]\n"
        "ldr r2, [r0, #4]\n"
        "bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "load_address: ldr r1, [r0]\n"
        "ldr r2, [r1]\n"
        "bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "store_load: str r1, [r0]\n"
        "ldr r2, [r0, #4]\n"
        "bx lr\n"
        ".balign 8\n"
        ".thumb_func\n"
        "pend: ldr r1, =0xE000ED04\n"
        "str r0, [r1]\n"
        "bx lr\n"
        ".balign 8\n"
        /* Starts TIM2 in one-pulse mode, then writes r0 to ICSR: TIM2's
         * update comes ARR + 1 cycles after CEN, within the NOPs that
         * follow when nothing else is pended. */
        ".thumb_func\n"
        "start_tim2_then_pend: ldr r1, =0x40000000\n"
        "ldr r2, =0xE000ED04\n"
        "movs r3, #9\n"
        "str r3, [r1]\n"
        "str r0, [r2]\n"
        ".rept 16\n"
        "nop\n"
        ".endr\n"
        "bx lr\n"
        ".ltorg\n");

extern const uint8_t copied_start[], copied_end[];
void empty(uint32_t arg);
void loop(uint32_t arg);
void taken(uint32_t arg);
void not_taken(uint32_t arg);
void load_store(uint32_t arg);
void load_load(uint32_t arg);
void load_address(uint32_t arg);
void store_load(uint32_t arg);
void pend(uint32_t arg);
void start_tim2_then_pend(uint32_t arg);

void PendSV_Handler(void) {}
void SysTick_Handler(void) {}
void TIM2_IRQHandler(void) { TIM2_SR = 0; }

static uint32_t ram_code[16] __attribute__((aligned(8)));
static uint32_t words[2];

static uint32_t __attribute__((noinline)) dwt_cycles(sequence run, uint32_t arg)
{
    uint32_t start = DWT_CYCCNT;
    run(arg);
    return DWT_CYCCNT - start;
}

static uint32_t __attribute__((noinline)) systick_cycles(sequence run, uint32_t arg)
{
    uint32_t start = SYST_CVR;
    run(arg);
    return start - SYST_CVR;
}

static void report(const char *name, uint32_t cycles)
{
    print(name);
    print(" ");
    print_number(cycles);
    print("\n");
}

static void time_sequence(const char *name, sequence run, sequence baseline, uint32_t arg)
{
    report(name, dwt_cycles(run, arg) - dwt_cycles(baseline, arg));
}

/* The address of `function` in the SRAM copy, with the Thumb bit. */
static sequence in_ram(void (*function)(uint32_t))
{
    uintptr_t offset = ((uintptr_t)function & ~1u) - (uintptr_t)copied_start;
    return (sequence)((uintptr_t)ram_code + offset + 1);
}

int main(void)
{
    console_init();
    DEMCR |= 1u << 24;
    DWT_CTRL |= 1;
    SYST_RVR = 0xFFFFFF;
    SYST_CVR = 0;
    SYST_CSR = 5; /* ENABLE, CLKSOURCE = HCLK, no interrupt */

    static const struct {
        const char *name;
        uint32_t acr;
    } flash_settings[] = {
        {"loop_flash_ws0_prefetch", ACR_PRFTBE | 0}, {"loop_flash_ws1_prefetch", ACR_PRFTBE | 1},
        {"loop_flash_ws2_prefetch", ACR_PRFTBE | 2}, {"loop_flash_ws0_direct", 0},
        {"loop_flash_ws1_direct", 1},               {"loop_flash_ws2_direct", 2},
    };
    for (unsigned i = 0; i < sizeof flash_settings / sizeof flash_settings[0]; i++) {
        FLASH_ACR = flash_settings[i].acr;
        time_sequence(flash_settings[i].name, loop, empty, 0);
    }
    FLASH_ACR = ACR_PRFTBE | 2;
    const uint32_t *from = (const uint32_t *)copied_start;
    for (unsigned i = 0; i < (unsigned)(copied_end - copied_start) / 4; i++) {
        ram_code[i] = from[i];
    }
    time_sequence("loop_sram_ws2_prefetch", in_ram(loop), in_ram(empty), 0);
    /* Against the same sequence with nothing pended. */
    report("interrupt_ws2", dwt_cycles(pend, ICSR_PENDSVSET) - dwt_cycles(pend, 0));

    FLASH_ACR = ACR_PRFTBE | 0;
    report("loop_flash_systick", systick_cycles(loop, 0) - systick_cycles(empty, 0));
    time_sequence("branch_taken", taken, empty, 0);
    time_sequence("branch_not_taken", not_taken, empty, 0);
    words[0] = (uint32_t)&words[0];
    time_sequence("load_store", load_store, empty, (uint32_t)words);
    time_sequence("load_load", load_load, empty, (uint32_t)words);
    time_sequence("load_address", load_address, empty, (uint32_t)words);
    time_sequence("store_load", store_load, empty, (uint32_t)words);
    report("interrupt", dwt_cycles(pend, ICSR_PENDSVSET) - dwt_cycles(pend, 0));
    report("tail_chain", dwt_cycles(pend, ICSR_PENDSVSET | ICSR_PENDSTSET) - dwt_cycles(pend, 0));

    /* TIM2 more urgent than PendSV, its update a few cycles into PendSV's
     * entry (ARR 3) and late in it (ARR 11); against TIM2 alone. */
    SCB_SHPR3 = 0xF0u << 16;
    RCC_APB1ENR |= 1;
    TIM2_DIER = 1;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    TIM2_ARR = 3;
    report("late_arrival",
           dwt_cycles(start_tim2_then_pend, ICSR_PENDSVSET) - dwt_cycles(start_tim2_then_pend, 0));
    TIM2_ARR = 11;
    report("late_arrival_late_in_entry",
           dwt_cycles(start_tim2_then_pend, ICSR_PENDSVSET) - dwt_cycles(start_tim2_then_pend, 0));
    return 0;
}
