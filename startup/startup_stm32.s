@ Start-up for the STM32F103C8: vector table, reset sequence, catch-all handler.
@ The core loads SP from word 0 and starts at word 1; the reset code copies
@ .data, clears .bss (whole words, testing before each transfer), raises the
@ clock, runs the static constructors and enters main.

    .syntax unified
    .cpu cortex-m3
    .thumb

    .global g_pfnVectors
    .global Reset_Handler
    .global Default_Handler

@ Word 66: "ldr.w pc, [pc, #-0x108]". Executed from its own place in a copy
@ of this table at the start of SRAM (boot from SRAM), it loads PC from
@ word 1 of that table and so reaches Reset_Handler.
    .equ BootRAM, 0xF108F85F

    .section .text.Reset_Handler, "ax", %progbits
    .type Reset_Handler, %function
Reset_Handler:
    ldr r0, =_sdata
    ldr r1, =_edata
    ldr r2, =_sidata
    b 2f
1:  ldr r3, [r2], #4
    str r3, [r0], #4
2:  cmp r0, r1
    bcc 1b

    ldr r0, =_sbss
    ldr r1, =_ebss
    movs r2, #0
    b 4f
3:  str r2, [r0], #4
4:  cmp r0, r1
    bcc 3b

    bl SystemInit
    bl __libc_init_array
    bl main
5:  b 5b                @ main never returns; should it, the core parks here
    .size Reset_Handler, . - Reset_Handler

@ Faults and every interrupt without a handler of its own end here for good.
    .section .text.Default_Handler, "ax", %progbits
    .type Default_Handler, %function
Default_Handler:
    b Default_Handler
    .size Default_Handler, . - Default_Handler

    .section .isr_vector, "a", %progbits
    .type g_pfnVectors, %object
g_pfnVectors:
    .word _estack
    .word Reset_Handler
    .word NMI_Handler
    .word HardFault_Handler
    .word MemManage_Handler
    .word BusFault_Handler
    .word UsageFault_Handler
    .word 0
    .word 0
    .word 0
    .word 0
    .word SVC_Handler
    .word DebugMon_Handler
    .word 0
    .word PendSV_Handler
    .word SysTick_Handler
    .word WWDG_IRQHandler              @ IRQ 0
    .word PVD_IRQHandler               @ IRQ 1
    .word TAMPER_IRQHandler            @ IRQ 2
    .word RTC_IRQHandler               @ IRQ 3
    .word FLASH_IRQHandler             @ IRQ 4
    .word RCC_IRQHandler               @ IRQ 5
    .word EXTI0_IRQHandler             @ IRQ 6
    .word EXTI1_IRQHandler             @ IRQ 7
    .word EXTI2_IRQHandler             @ IRQ 8
    .word EXTI3_IRQHandler             @ IRQ 9
    .word EXTI4_IRQHandler             @ IRQ 10
    .word DMA1_Channel1_IRQHandler     @ IRQ 11
    .word DMA1_Channel2_IRQHandler     @ IRQ 12
    .word DMA1_Channel3_IRQHandler     @ IRQ 13
    .word DMA1_Channel4_IRQHandler     @ IRQ 14
    .word DMA1_Channel5_IRQHandler     @ IRQ 15
    .word DMA1_Channel6_IRQHandler     @ IRQ 16
    .word DMA1_Channel7_IRQHandler     @ IRQ 17
    .word ADC1_2_IRQHandler            @ IRQ 18
    .word USB_HP_CAN1_TX_IRQHandler    @ IRQ 19
    .word USB_LP_CAN1_RX0_IRQHandler   @ IRQ 20
    .word CAN1_RX1_IRQHandler          @ IRQ 21
    .word CAN1_SCE_IRQHandler          @ IRQ 22
    .word EXTI9_5_IRQHandler           @ IRQ 23
    .word TIM1_BRK_IRQHandler          @ IRQ 24
    .word TIM1_UP_IRQHandler           @ IRQ 25
    .word TIM1_TRG_COM_IRQHandler      @ IRQ 26
    .word TIM1_CC_IRQHandler           @ IRQ 27
    .word TIM2_IRQHandler              @ IRQ 28
    .word TIM3_IRQHandler              @ IRQ 29
    .word TIM4_IRQHandler              @ IRQ 30
    .word I2C1_EV_IRQHandler           @ IRQ 31
    .word I2C1_ER_IRQHandler           @ IRQ 32
    .word I2C2_EV_IRQHandler           @ IRQ 33
    .word I2C2_ER_IRQHandler           @ IRQ 34
    .word SPI1_IRQHandler              @ IRQ 35
    .word SPI2_IRQHandler              @ IRQ 36
    .word USART1_IRQHandler            @ IRQ 37
    .word USART2_IRQHandler            @ IRQ 38
    .word USART3_IRQHandler            @ IRQ 39
    .word EXTI15_10_IRQHandler         @ IRQ 40
    .word RTCAlarm_IRQHandler          @ IRQ 41
    .word USBWakeUp_IRQHandler         @ IRQ 42
    .word 0
    .word 0
    .word 0
    .word 0
    .word 0
    .word 0
    .word 0
    .word BootRAM
    .size g_pfnVectors, . - g_pfnVectors

@ Every handler is a weak alias of Default_Handler until a function of the
@ same name replaces it.
    .weak NMI_Handler
    .thumb_set NMI_Handler, Default_Handler
    .weak HardFault_Handler
    .thumb_set HardFault_Handler, Default_Handler
    .weak MemManage_Handler
    .thumb_set MemManage_Handler, Default_Handler
    .weak BusFault_Handler
    .thumb_set BusFault_Handler, Default_Handler
    .weak UsageFault_Handler
    .thumb_set UsageFault_Handler, Default_Handler
    .weak SVC_Handler
    .thumb_set SVC_Handler, Default_Handler
    .weak DebugMon_Handler
    .thumb_set DebugMon_Handler, Default_Handler
    .weak PendSV_Handler
    .thumb_set PendSV_Handler, Default_Handler
    .weak SysTick_Handler
    .thumb_set SysTick_Handler, Default_Handler
    .weak WWDG_IRQHandler
    .thumb_set WWDG_IRQHandler, Default_Handler
    .weak PVD_IRQHandler
    .thumb_set PVD_IRQHandler, Default_Handler
    .weak TAMPER_IRQHandler
    .thumb_set TAMPER_IRQHandler, Default_Handler
    .weak RTC_IRQHandler
    .thumb_set RTC_IRQHandler, Default_Handler
    .weak FLASH_IRQHandler
    .thumb_set FLASH_IRQHandler, Default_Handler
    .weak RCC_IRQHandler
    .thumb_set RCC_IRQHandler, Default_Handler
    .weak EXTI0_IRQHandler
    .thumb_set EXTI0_IRQHandler, Default_Handler
    .weak EXTI1_IRQHandler
    .thumb_set EXTI1_IRQHandler, Default_Handler
    .weak EXTI2_IRQHandler
    .thumb_set EXTI2_IRQHandler, Default_Handler
    .weak EXTI3_IRQHandler
    .thumb_set EXTI3_IRQHandler, Default_Handler
    .weak EXTI4_IRQHandler
    .thumb_set EXTI4_IRQHandler, Default_Handler
    .weak DMA1_Channel1_IRQHandler
    .thumb_set DMA1_Channel1_IRQHandler, Default_Handler
    .weak DMA1_Channel2_IRQHandler
    .thumb_set DMA1_Channel2_IRQHandler, Default_Handler
    .weak DMA1_Channel3_IRQHandler
    .thumb_set DMA1_Channel3_IRQHandler, Default_Handler
    .weak DMA1_Channel4_IRQHandler
    .thumb_set DMA1_Channel4_IRQHandler, Default_Handler
    .weak DMA1_Channel5_IRQHandler
    .thumb_set DMA1_Channel5_IRQHandler, Default_Handler
    .weak DMA1_Channel6_IRQHandler
    .thumb_set DMA1_Channel6_IRQHandler, Default_Handler
    .weak DMA1_Channel7_IRQHandler
    .thumb_set DMA1_Channel7_IRQHandler, Default_Handler
    .weak ADC1_2_IRQHandler
    .thumb_set ADC1_2_IRQHandler, Default_Handler
    .weak USB_HP_CAN1_TX_IRQHandler
    .thumb_set USB_HP_CAN1_TX_IRQHandler, Default_Handler
    .weak USB_LP_CAN1_RX0_IRQHandler
    .thumb_set USB_LP_CAN1_RX0_IRQHandler, Default_Handler
    .weak CAN1_RX1_IRQHandler
    .thumb_set CAN1_RX1_IRQHandler, Default_Handler
    .weak CAN1_SCE_IRQHandler
    .thumb_set CAN1_SCE_IRQHandler, Default_Handler
    .weak EXTI9_5_IRQHandler
    .thumb_set EXTI9_5_IRQHandler, Default_Handler
    .weak TIM1_BRK_IRQHandler
    .thumb_set TIM1_BRK_IRQHandler, Default_Handler
    .weak TIM1_UP_IRQHandler
    .thumb_set TIM1_UP_IRQHandler, Default_Handler
    .weak TIM1_TRG_COM_IRQHandler
    .thumb_set TIM1_TRG_COM_IRQHandler, Default_Handler
    .weak TIM1_CC_IRQHandler
    .thumb_set TIM1_CC_IRQHandler, Default_Handler
    .weak TIM2_IRQHandler
    .thumb_set TIM2_IRQHandler, Default_Handler
    .weak TIM3_IRQHandler
    .thumb_set TIM3_IRQHandler, Default_Handler
    .weak TIM4_IRQHandler
    .thumb_set TIM4_IRQHandler, Default_Handler
    .weak I2C1_EV_IRQHandler
    .thumb_set I2C1_EV_IRQHandler, Default_Handler
    .weak I2C1_ER_IRQHandler
    .thumb_set I2C1_ER_IRQHandler, Default_Handler
    .weak I2C2_EV_IRQHandler
    .thumb_set I2C2_EV_IRQHandler, Default_Handler
    .weak I2C2_ER_IRQHandler
    .thumb_set I2C2_ER_IRQHandler, Default_Handler
    .weak SPI1_IRQHandler
    .thumb_set SPI1_IRQHandler, Default_Handler
    .weak SPI2_IRQHandler
    .thumb_set SPI2_IRQHandler, Default_Handler
    .weak USART1_IRQHandler
    .thumb_set USART1_IRQHandler, Default_Handler
    .weak USART2_IRQHandler
    .thumb_set USART2_IRQHandler, Default_Handler
    .weak USART3_IRQHandler
    .thumb_set USART3_IRQHandler, Default_Handler
    .weak EXTI15_10_IRQHandler
    .thumb_set EXTI15_10_IRQHandler, Default_Handler
    .weak RTCAlarm_IRQHandler
    .thumb_set RTCAlarm_IRQHandler, Default_Handler
    .weak USBWakeUp_IRQHandler
    .thumb_set USBWakeUp_IRQHandler, Default_Handler
