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

/* Every handler is weak: an image defines the ones it uses by these names
 * (RM0008 §10.1.2, Table 63), the rest stop in Default_Handler. */
#define HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
HANDLER(NMI_Handler);
HANDLER(HardFault_Handler);
HANDLER(MemManage_Handler);
HANDLER(BusFault_Handler);
HANDLER(UsageFault_Handler);
HANDLER(SVC_Handler);
HANDLER(PendSV_Handler);
HANDLER(SysTick_Handler);
HANDLER(WWDG_IRQHandler);
HANDLER(PVD_IRQHandler);
HANDLER(TAMPER_IRQHandler);
HANDLER(RTC_IRQHandler);
HANDLER(FLASH_IRQHandler);
HANDLER(RCC_IRQHandler);
HANDLER(EXTI0_IRQHandler);
HANDLER(EXTI1_IRQHandler);
HANDLER(EXTI2_IRQHandler);
HANDLER(EXTI3_IRQHandler);
HANDLER(EXTI4_IRQHandler);
HANDLER(DMA1_Channel1_IRQHandler);
HANDLER(DMA1_Channel2_IRQHandler);
HANDLER(DMA1_Channel3_IRQHandler);
HANDLER(DMA1_Channel4_IRQHandler);
HANDLER(DMA1_Channel5_IRQHandler);
HANDLER(DMA1_Channel6_IRQHandler);
HANDLER(DMA1_Channel7_IRQHandler);
HANDLER(ADC1_2_IRQHandler);
HANDLER(USB_HP_CAN_TX_IRQHandler);
HANDLER(USB_LP_CAN_RX0_IRQHandler);
HANDLER(CAN_RX1_IRQHandler);
HANDLER(CAN_SCE_IRQHandler);
HANDLER(EXTI9_5_IRQHandler);
HANDLER(TIM1_BRK_IRQHandler);
HANDLER(TIM1_UP_IRQHandler);
HANDLER(TIM1_TRG_COM_IRQHandler);
HANDLER(TIM1_CC_IRQHandler);
HANDLER(TIM2_IRQHandler);
HANDLER(TIM3_IRQHandler);
HANDLER(TIM4_IRQHandler);
HANDLER(I2C1_EV_IRQHandler);
HANDLER(I2C1_ER_IRQHandler);
HANDLER(I2C2_EV_IRQHandler);
HANDLER(I2C2_ER_IRQHandler);
HANDLER(SPI1_IRQHandler);
HANDLER(SPI2_IRQHandler);
HANDLER(USART1_IRQHandler);
HANDLER(USART2_IRQHandler);
HANDLER(USART3_IRQHandler);
HANDLER(EXTI15_10_IRQHandler);
HANDLER(RTCAlarm_IRQHandler);
HANDLER(USBWakeUp_IRQHandler);

__attribute__((section(".isr_vector"), used)) static void (*const vectors[16 + 43])(void) = {
    (void (*)(void))&_estack, Reset_Handler, NMI_Handler, HardFault_Handler,
    MemManage_Handler, BusFault_Handler, UsageFault_Handler, 0, 0, 0, 0, SVC_Handler, Default_Handler, 0,
    PendSV_Handler, SysTick_Handler,
    WWDG_IRQHandler, /* IRQ 0 */
    PVD_IRQHandler, /* IRQ 1 */
    TAMPER_IRQHandler, /* IRQ 2 */
    RTC_IRQHandler, /* IRQ 3 */
    FLASH_IRQHandler, /* IRQ 4 */
    RCC_IRQHandler, /* IRQ 5 */
    EXTI0_IRQHandler, /* IRQ 6 */
    EXTI1_IRQHandler, /* IRQ 7 */
    EXTI2_IRQHandler, /* IRQ 8 */
    EXTI3_IRQHandler, /* IRQ 9 */
    EXTI4_IRQHandler, /* IRQ 10 */
    DMA1_Channel1_IRQHandler, /* IRQ 11 */
    DMA1_Channel2_IRQHandler, /* IRQ 12 */
    DMA1_Channel3_IRQHandler, /* IRQ 13 */
    DMA1_Channel4_IRQHandler, /* IRQ 14 */
    DMA1_Channel5_IRQHandler, /* IRQ 15 */
    DMA1_Channel6_IRQHandler, /* IRQ 16 */
    DMA1_Channel7_IRQHandler, /* IRQ 17 */
    ADC1_2_IRQHandler, /* IRQ 18 */
    USB_HP_CAN_TX_IRQHandler, /* IRQ 19 */
    USB_LP_CAN_RX0_IRQHandler, /* IRQ 20 */
    CAN_RX1_IRQHandler, /* IRQ 21 */
    CAN_SCE_IRQHandler, /* IRQ 22 */
    EXTI9_5_IRQHandler, /* IRQ 23 */
    TIM1_BRK_IRQHandler, /* IRQ 24 */
    TIM1_UP_IRQHandler, /* IRQ 25 */
    TIM1_TRG_COM_IRQHandler, /* IRQ 26 */
    TIM1_CC_IRQHandler, /* IRQ 27 */
    TIM2_IRQHandler, /* IRQ 28 */
    TIM3_IRQHandler, /* IRQ 29 */
    TIM4_IRQHandler, /* IRQ 30 */
    I2C1_EV_IRQHandler, /* IRQ 31 */
    I2C1_ER_IRQHandler, /* IRQ 32 */
    I2C2_EV_IRQHandler, /* IRQ 33 */
    I2C2_ER_IRQHandler, /* IRQ 34 */
    SPI1_IRQHandler, /* IRQ 35 */
    SPI2_IRQHandler, /* IRQ 36 */
    USART1_IRQHandler, /* IRQ 37 */
    USART2_IRQHandler, /* IRQ 38 */
    USART3_IRQHandler, /* IRQ 39 */
    EXTI15_10_IRQHandler, /* IRQ 40 */
    RTCAlarm_IRQHandler, /* IRQ 41 */
    USBWakeUp_IRQHandler, /* IRQ 42 */
};
