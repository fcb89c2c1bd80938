// The STM32F103 medium-density chip as one table (RM0008 §3.3 "Memory map",
// §7.3 "RCC registers", §10.1.2 "Vector table"): one row per peripheral block
// with its base, size, the RCC clock-enable and reset bit that gate it, the
// NVIC inputs its interrupt requests drive, and the pins the board uses. The
// board maps, gates, resets and wires every block from its row; a block
// without a model is mapped as an unmodelled region. Blocks the
// medium-density chip lacks (GPIOF/G, TIM5-8, SPI3, UART4/5, DAC, DMA2, SDIO,
// FSMC) have no row and stay unmapped. Tests take bases and interrupt
// numbers from here too.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::stm32f103 {

// Peripheral bases (RM0008 Table 3).
namespace base {
constexpr uint32_t TIM2 = 0x40000000;
constexpr uint32_t TIM3 = 0x40000400;
constexpr uint32_t TIM4 = 0x40000800;
constexpr uint32_t RTC = 0x40002800;
constexpr uint32_t WWDG = 0x40002C00;
constexpr uint32_t IWDG = 0x40003000;
constexpr uint32_t SPI2 = 0x40003800;
constexpr uint32_t USART2 = 0x40004400;
constexpr uint32_t USART3 = 0x40004800;
constexpr uint32_t I2C1 = 0x40005400;
constexpr uint32_t I2C2 = 0x40005800;
constexpr uint32_t USB = 0x40005C00;
constexpr uint32_t USB_CAN_SRAM = 0x40006000;  // 512 bytes shared by USB and bxCAN
constexpr uint32_t CAN = 0x40006400;
constexpr uint32_t BKP = 0x40006C00;
constexpr uint32_t PWR = 0x40007000;
constexpr uint32_t AFIO = 0x40010000;
constexpr uint32_t EXTI = 0x40010400;
constexpr uint32_t GPIOA = 0x40010800;
constexpr uint32_t GPIOB = 0x40010C00;
constexpr uint32_t GPIOC = 0x40011000;
constexpr uint32_t GPIOD = 0x40011400;
constexpr uint32_t GPIOE = 0x40011800;
constexpr uint32_t ADC1 = 0x40012400;
constexpr uint32_t ADC2 = 0x40012800;
constexpr uint32_t TIM1 = 0x40012C00;
constexpr uint32_t SPI1 = 0x40013000;
constexpr uint32_t USART1 = 0x40013800;
constexpr uint32_t DMA1 = 0x40020000;
constexpr uint32_t RCC = 0x40021000;
constexpr uint32_t FLASH = 0x40022000;  // the flash interface registers
constexpr uint32_t CRC = 0x40023000;
// The debug blocks of the private peripheral bus beside the DWT and the
// system control space (the Cortex-M3 TRM's memory map; RM0008 §31.16 for DBGMCU).
constexpr uint32_t ITM = 0xE0000000;
constexpr uint32_t FPB = 0xE0002000;
constexpr uint32_t TPIU = 0xE0040000;
constexpr uint32_t ETM = 0xE0041000;
constexpr uint32_t DBGMCU = 0xE0042000;
constexpr uint32_t ROM_TABLE = 0xE00FF000;
}  // namespace base

// Interrupt numbers (IRQ n is exception 16 + n), medium density: 0..42.
namespace irq {
constexpr unsigned WWDG = 0;
constexpr unsigned PVD = 1;  // EXTI line 16
constexpr unsigned TAMPER = 2;
constexpr unsigned RTC = 3;
constexpr unsigned FLASH = 4;
constexpr unsigned RCC = 5;
constexpr unsigned EXTI0 = 6;
constexpr unsigned EXTI1 = 7;
constexpr unsigned EXTI2 = 8;
constexpr unsigned EXTI3 = 9;
constexpr unsigned EXTI4 = 10;
constexpr unsigned DMA1_Channel1 = 11;
constexpr unsigned DMA1_Channel2 = 12;
constexpr unsigned DMA1_Channel3 = 13;
constexpr unsigned DMA1_Channel4 = 14;
constexpr unsigned DMA1_Channel5 = 15;
constexpr unsigned DMA1_Channel6 = 16;
constexpr unsigned DMA1_Channel7 = 17;
constexpr unsigned ADC1_2 = 18;
constexpr unsigned USB_HP_CAN_TX = 19;
constexpr unsigned USB_LP_CAN_RX0 = 20;
constexpr unsigned CAN_RX1 = 21;
constexpr unsigned CAN_SCE = 22;
constexpr unsigned EXTI9_5 = 23;
constexpr unsigned TIM1_BRK = 24;
constexpr unsigned TIM1_UP = 25;
constexpr unsigned TIM1_TRG_COM = 26;
constexpr unsigned TIM1_CC = 27;
constexpr unsigned TIM2 = 28;
constexpr unsigned TIM3 = 29;
constexpr unsigned TIM4 = 30;
constexpr unsigned I2C1_EV = 31;
constexpr unsigned I2C1_ER = 32;
constexpr unsigned I2C2_EV = 33;
constexpr unsigned I2C2_ER = 34;
constexpr unsigned SPI1 = 35;
constexpr unsigned SPI2 = 36;
constexpr unsigned USART1 = 37;
constexpr unsigned USART2 = 38;
constexpr unsigned USART3 = 39;
constexpr unsigned EXTI15_10 = 40;
constexpr unsigned RTCAlarm = 41;   // EXTI line 17
constexpr unsigned USBWakeup = 42;  // EXTI line 18
constexpr unsigned kCount = 43;
}  // namespace irq

enum class Bus { Ahb, Apb1, Apb2 };

// The RCC bit that clocks a block (RCC_AHBENR, RCC_APB1ENR, RCC_APB2ENR) and,
// on the APB buses, holds it in reset at the same position of RCC_APBxRSTR
// (the medium-density chip has no AHB reset register).
struct ClockGate {
    Bus bus;
    unsigned bit;
};

struct Pin {
    const char* signal;
    char port;
    unsigned number;
};

struct Block {
    const char* name;  // as the manual spells it; a model of the block carries the same name
    uint32_t base;
    uint32_t size;
    std::optional<ClockGate> gate;  // none: clocked whenever the chip runs
    std::vector<unsigned> irqs;     // in the order of the model's interrupt lines
    std::vector<Pin> pins;          // the default (unremapped) pins the board wires
};

// RTC and IWDG have no enable bit (backup domain and LSI); EXTI and the flash
// interface are always clocked (FLITFEN and SRAMEN only matter in Sleep mode).
// The debug blocks are clocked whenever the core is; a probe reads them, so
// they are mapped too (DBGMCU needs only 1 KB, the rest take 4 KB each).
// IRQs that two blocks share are listed once: ADC1_2 with ADC1, USB/CAN TX and
// RX0 with USB, PVD, RTCAlarm and USBWakeup with EXTI, whose lines they are.
inline const std::vector<Block>& blocks()
{
    constexpr uint32_t k1K = 0x400;
    constexpr uint32_t k4K = 0x1000;
    static const std::vector<Block> table = {
        {"TIM2", base::TIM2, k1K, ClockGate{Bus::Apb1, 0}, {irq::TIM2}, {}},
        {"TIM3", base::TIM3, k1K, ClockGate{Bus::Apb1, 1}, {irq::TIM3}, {}},
        {"TIM4", base::TIM4, k1K, ClockGate{Bus::Apb1, 2}, {irq::TIM4}, {}},
        {"RTC", base::RTC, k1K, std::nullopt, {irq::RTC}, {}},
        {"WWDG", base::WWDG, k1K, ClockGate{Bus::Apb1, 11}, {irq::WWDG}, {}},
        {"IWDG", base::IWDG, k1K, std::nullopt, {}, {}},
        {"SPI2", base::SPI2, k1K, ClockGate{Bus::Apb1, 14}, {irq::SPI2}, {}},
        {"USART2", base::USART2, k1K, ClockGate{Bus::Apb1, 17}, {irq::USART2}, {}},
        {"USART3", base::USART3, k1K, ClockGate{Bus::Apb1, 18}, {irq::USART3}, {}},
        {"I2C1", base::I2C1, k1K, ClockGate{Bus::Apb1, 21}, {irq::I2C1_EV, irq::I2C1_ER},
         {{"SCL", 'B', 6}, {"SDA", 'B', 7}}},
        {"I2C2", base::I2C2, k1K, ClockGate{Bus::Apb1, 22}, {irq::I2C2_EV, irq::I2C2_ER}, {}},
        {"USB", base::USB, k1K, ClockGate{Bus::Apb1, 23}, {irq::USB_HP_CAN_TX, irq::USB_LP_CAN_RX0}, {}},
        {"USB_CAN_SRAM", base::USB_CAN_SRAM, k1K, std::nullopt, {}, {}},
        {"CAN", base::CAN, k1K, ClockGate{Bus::Apb1, 25}, {irq::CAN_RX1, irq::CAN_SCE}, {}},
        {"BKP", base::BKP, k1K, ClockGate{Bus::Apb1, 27}, {irq::TAMPER}, {}},
        {"PWR", base::PWR, k1K, ClockGate{Bus::Apb1, 28}, {}, {}},
        {"AFIO", base::AFIO, k1K, ClockGate{Bus::Apb2, 0}, {}, {}},
        {"EXTI", base::EXTI, k1K, std::nullopt,
         {irq::EXTI0, irq::EXTI1, irq::EXTI2, irq::EXTI3, irq::EXTI4, irq::EXTI9_5, irq::EXTI15_10, irq::PVD,
          irq::RTCAlarm, irq::USBWakeup},
         {}},
        {"GPIOA", base::GPIOA, k1K, ClockGate{Bus::Apb2, 2}, {}, {}},
        {"GPIOB", base::GPIOB, k1K, ClockGate{Bus::Apb2, 3}, {}, {}},
        {"GPIOC", base::GPIOC, k1K, ClockGate{Bus::Apb2, 4}, {}, {}},
        {"GPIOD", base::GPIOD, k1K, ClockGate{Bus::Apb2, 5}, {}, {}},
        {"GPIOE", base::GPIOE, k1K, ClockGate{Bus::Apb2, 6}, {}, {}},
        {"ADC1", base::ADC1, k1K, ClockGate{Bus::Apb2, 9}, {irq::ADC1_2}, {}},
        {"ADC2", base::ADC2, k1K, ClockGate{Bus::Apb2, 10}, {}, {}},
        {"TIM1", base::TIM1, k1K, ClockGate{Bus::Apb2, 11},
         {irq::TIM1_BRK, irq::TIM1_UP, irq::TIM1_TRG_COM, irq::TIM1_CC}, {}},
        {"SPI1", base::SPI1, k1K, ClockGate{Bus::Apb2, 12}, {irq::SPI1}, {}},
        {"USART1", base::USART1, k1K, ClockGate{Bus::Apb2, 14}, {irq::USART1}, {{"TX", 'A', 9}, {"RX", 'A', 10}}},
        {"DMA1", base::DMA1, k1K, ClockGate{Bus::Ahb, 0},
         {irq::DMA1_Channel1, irq::DMA1_Channel2, irq::DMA1_Channel3, irq::DMA1_Channel4, irq::DMA1_Channel5,
          irq::DMA1_Channel6, irq::DMA1_Channel7},
         {}},
        {"RCC", base::RCC, k1K, std::nullopt, {irq::RCC}, {}},
        {"FLASH", base::FLASH, k1K, std::nullopt, {irq::FLASH}, {}},
        {"CRC", base::CRC, k1K, ClockGate{Bus::Ahb, 6}, {}, {}},
        {"ITM", base::ITM, k4K, std::nullopt, {}, {}},
        {"FPB", base::FPB, k4K, std::nullopt, {}, {}},
        {"TPIU", base::TPIU, k4K, std::nullopt, {}, {}},
        {"ETM", base::ETM, k4K, std::nullopt, {}, {}},
        {"DBGMCU", base::DBGMCU, k1K, std::nullopt, {}, {}},
        {"ROM_TABLE", base::ROM_TABLE, k4K, std::nullopt, {}, {}},
    };
    return table;
}

}  // namespace sim::stm32f103
