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
HANDLER(USART1_IRQHandler);
HANDLER(RTC_IRQHandler);
HANDLER(EXTI0_IRQHandler);
HANDLER(ADC1_2_IRQHandler);
HANDLER(EXTI9_5_IRQHandler);
HANDLER(EXTI15_10_IRQHandler);
HANDLER(RTCAlarm_IRQHandler);

#define D Default_Handler
__attribute__((section(".isr_vector"), used)) static void (*const vectors[16 + 43])(void) = {
    (void (*)(void))&_estack, Reset_Handler, NMI_Handler, HardFault_Handler,
    MemManage_Handler, BusFault_Handler, UsageFault_Handler, 0, 0, 0, 0, SVC_Handler, D, 0, PendSV_Handler,
    SysTick_Handler,
    D, D, D,                                                                            /* IRQ 0-2 */
    RTC_IRQHandler,                                                                    /* IRQ 3 */
    D, D,                                                                               /* IRQ 4-5 */
    EXTI0_IRQHandler,                                                                  /* IRQ 6 */
    D, D, D, D, D, D, D, D, D, D, D,                                                    /* IRQ 7-17 */
    ADC1_2_IRQHandler,                                                                 /* IRQ 18 */
    D, D, D, D,                                                                         /* IRQ 19-22 */
    EXTI9_5_IRQHandler,                                                                /* IRQ 23 */
    D, D, D, D,                                                                         /* IRQ 24-27 */
    TIM2_IRQHandler,                                                                   /* IRQ 28 */
    D, D, D, D, D, D, D, D,                                                             /* IRQ 29-36 */
    USART1_IRQHandler,                                                                 /* IRQ 37 */
    D, D,                                                                               /* IRQ 38-39 */
    EXTI15_10_IRQHandler,                                                              /* IRQ 40 */
    RTCAlarm_IRQHandler,                                                               /* IRQ 41 */
    D,                                                                                  /* IRQ 42 */
};
