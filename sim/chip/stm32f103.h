// The STM32F103 medium-density chip as one table (RM0008 §3.3 "Memory map",
// §7.3 "RCC registers", §10.1.2 "Vector table"): one row per peripheral block
// with its base, size, the RCC clock-enable and reset bit that gate it, the
// NVIC inputs its interrupt requests drive, the pins it uses, and the model
// built for it. The chip builds, maps, gates, resets and wires every row in
// one loop (chip.h); a row without a model is mapped as a block that reads 0
// and is reported by name. Blocks the medium-density chip lacks (GPIOF/G,
// TIM5-8, SPI3, UART4/5, DAC, DMA2, SDIO, FSMC) have no row and stay
// unmapped. Tests take bases and interrupt numbers from here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {
class Chip;
}  // namespace sim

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

// How a row's model is built: from the chip (its context, its clock tree)
// and the row. A row without one is a block without a model.
using BuildModel = Peripheral& (*)(Chip& chip, const Block& row);

struct Row {
    Block block;
    BuildModel model = nullptr;
};

// The table, in the order of the peripheral space (stm32f103.cpp).
const std::vector<Row>& rows();
// Every row's block, and one by name (std::out_of_range if the table has none).
const std::vector<Block>& blocks();
const Block& block(const std::string& name);

}  // namespace sim::stm32f103
