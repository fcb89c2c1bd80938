/* Vector table and reset code of the test images: .data copied from flash,
 * .bss cleared (.noinit left as it was), main called, then a branch to
 * itself, which the emulator takes as parked. */
#include "image.h"

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
int main(void);

void Default_Handler(void)
{
    for (;;) {
    }
}

void Reset_Handler(void)
{
    for (uint32_t *from = &_sidata, *to = &_sdata; to < &_edata;) {
        *to++ = *from++;
    }
    for (uint32_t *to = &_sbss; to < &_ebss;) {
        *to++ = 0;
    }
    main();
    for (;;) {
    }
}

#define HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
HANDLER(NMI_Handler);
HANDLER(HardFault_Handler);
HANDLER(MemManage_Handler);
HANDLER(BusFault_Handler);
HANDLER(UsageFault_Handler);
HANDLER(SVC_Handler);
HANDLER(PendSV_Handler);
HANDLER(SysTick_Handler);
HANDLER(TIM2_IRQHandler);
HANDLER(TIM3_IRQHandler);
HANDLER(TIM4_IRQHandler);
HANDLER(USART1_IRQHandler);

#define D Default_Handler
__attribute__((section(".isr_vector"), used)) static void (*const vectors[16 + 43])(void) = {
    (void (*)(void))&_estack, Reset_Handler, NMI_Handler, HardFault_Handler,
    MemManage_Handler, BusFault_Handler, UsageFault_Handler, 0, 0, 0, 0, SVC_Handler, D, 0, PendSV_Handler,
    SysTick_Handler,
    D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, /* IRQ 0-27 */
    TIM2_IRQHandler,                                                                   /* IRQ 28 */
    TIM3_IRQHandler, TIM4_IRQHandler,                                                  /* IRQ 29-30 */
    D, D, D, D, D, D,                                                                   /* IRQ 31-36 */
    USART1_IRQHandler,                                                                 /* IRQ 37 */
    D, D, D, D, D,                                                                      /* IRQ 38-42 */
};
