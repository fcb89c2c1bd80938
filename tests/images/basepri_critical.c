/* A critical section by BASEPRI: TIM2 at priority 0x80 stays pending while
 * BASEPRI is 0x80 (BASEPRI_MAX cannot lower the mask), runs once it is 0;
 * FAULTMASK holds it off the same way. */
#include "image.h"

static volatile uint32_t runs;

void TIM2_IRQHandler(void) { runs++; }

static void set_basepri(uint32_t value) { __asm volatile("msr basepri, %0" ::"r"(value) : "memory"); }
static void set_basepri_max(uint32_t value) { __asm volatile("msr basepri_max, %0" ::"r"(value) : "memory"); }
static void set_faultmask(uint32_t value) { __asm volatile("msr faultmask, %0" ::"r"(value) : "memory"); }

int main(void)
{
    console_init();
    NVIC_IPR(IRQ_TIM2) = 0x80;
    NVIC_ISER0 = 1u << IRQ_TIM2;
    set_basepri(0x80);
    set_basepri_max(0xC0); /* a lower priority: ignored */
    NVIC_ISPR0 = 1u << IRQ_TIM2;
    uint32_t masked = runs;
    set_basepri(0);
    uint32_t unmasked = runs;
    set_faultmask(1);
    NVIC_ISPR0 = 1u << IRQ_TIM2;
    uint32_t faultmasked = runs;
    set_faultmask(0);
    print("basepri: ");
    print_number(masked);
    print(" ");
    print_number(unmasked);
    print(" ");
    print_number(faultmasked);
    print(" ");
    print_number(runs);
    print("\n");
    return 0;
}
