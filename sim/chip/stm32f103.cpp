#include "sim/chip/stm32f103.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

#include "sim/chip/chip.h"
#include "sim/periph/adc.h"
#include "sim/periph/afio.h"
#include "sim/periph/backup_registers.h"
#include "sim/periph/dma_controller.h"
#include "sim/periph/exti.h"
#include "sim/periph/flash_interface.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/gpio.h"
#include "sim/periph/i2c.h"
#include "sim/periph/independent_watchdog.h"
#include "sim/periph/power_control.h"
#include "sim/periph/real_time_clock.h"
#include "sim/periph/usart.h"

namespace sim::stm32f103 {

namespace {

// A model built from its row: its constructor takes the context and the row,
// and the chip's clock tree after them when it counts a clock or works in the
// backup domain the RCC holds. A model that needs more of the chip (DMA: the system bus) gets a builder of its own here.
template <typename Model>
Peripheral& model(Chip& chip, const Block& row)
{
    if constexpr (std::is_constructible_v<Model, ModelContext&, const Block&, Rcc&>) {
        return chip.adopt(std::make_unique<Model>(chip.context(), row, chip.rcc()));
    } else {
        return chip.adopt(std::make_unique<Model>(chip.context(), row));
    }
}

// The independent watchdog starts the LSI and resets the chip.
Peripheral& watchdog(Chip& chip, const Block& row)
{
    auto built = std::make_unique<IndependentWatchdog>(chip.context(), row, chip.rcc());
    built->onTimeout([&chip] { chip.requestSystemReset(Rcc::ResetCause::IndependentWatchdog); });
    return chip.adopt(std::move(built));
}

// DMA1 is a master of the system bus beside the CPU.
Peripheral& dmaController(Chip& chip, const Block& row)
{
    return chip.adopt(std::make_unique<DmaController>(chip.context(), row, chip.rcc(), chip.bus()));
}

// The clock tree is built before the rows, since every clocked model takes
// it; its row maps it like any other.
Peripheral& clockTree(Chip& chip, const Block&) { return chip.rcc(); }

constexpr uint32_t k1K = 0x400;
constexpr uint32_t k4K = 0x1000;

ClockGate ahb(unsigned bit) { return ClockGate{Bus::Ahb, bit}; }
ClockGate apb1(unsigned bit) { return ClockGate{Bus::Apb1, bit}; }
ClockGate apb2(unsigned bit) { return ClockGate{Bus::Apb2, bit}; }

}  // namespace

// One row per block: {name, base, size, clock gate, NVIC inputs, pins, DMA1
// channels}, model.
//
// Adding a block is its files plus one row: write the model (sim/periph/,
// one class per file) with a constructor that takes (ModelContext&, const
// Block& row) or (ModelContext&, const Block& row, const Rcc&), taking its
// name, bus clock (row.bus()) and pins from the row; return its interrupt
// requests from interruptLines() in the order of the row's NVIC inputs; then
// name it at the end of its row here (`model<Usart>`). A second instance of a
// model is one more row. The chip maps it behind its gate, resets it with its
// RCC reset bit, wires its lines to the NVIC and tells it of clock changes;
// the RCC gets the row's enable and reset bits from the gate. A model with
// DMA requests returns them from dmaRequests(), and its row names the DMA1
// channel of each, in that order (RM0008 Table 78: ADC1 on 1; a timer's
// update, then CH1..CH4, TIM3_CH2 and TIM4_CH4 on none); the chip wires each
// to its channel.
//
// RTC and IWDG have no enable bit (backup domain and LSI); EXTI and the flash
// interface are always clocked (FLITFEN and SRAMEN only matter in Sleep mode).
// The debug blocks are clocked whenever the core is; a probe reads them, so
// they are mapped too (DBGMCU needs only 1 KB, the rest take 4 KB each).
// IRQs that two blocks share are listed once: ADC1_2 with ADC1, USB/CAN TX and
// RX0 with USB, PVD, RTCAlarm and USBWakeup with EXTI, whose lines they are.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {{"TIM2", base::TIM2, k1K, apb1(0), {irq::TIM2}, {{"CH1", 'A', 0}, {"CH2", 'A', 1}, {"CH3", 'A', 2}, {"CH4", 'A', 3}},
          {2, 5, 7, 1, 7}},
         model<GeneralPurposeTimer>},
        {{"TIM3", base::TIM3, k1K, apb1(1), {irq::TIM3}, {{"CH1", 'A', 6}, {"CH2", 'A', 7}, {"CH3", 'B', 0}, {"CH4", 'B', 1}},
          {3, 6, kNoDmaChannel, 2, 3}},
         model<GeneralPurposeTimer>},
        {{"TIM4", base::TIM4, k1K, apb1(2), {irq::TIM4}, {{"CH1", 'B', 6}, {"CH2", 'B', 7}, {"CH3", 'B', 8}, {"CH4", 'B', 9}},
          {7, 1, 4, 5, kNoDmaChannel}},
         model<GeneralPurposeTimer>},
        {{"RTC", base::RTC, k1K, std::nullopt, {irq::RTC}, {}}, model<RealTimeClock>},
        {{"WWDG", base::WWDG, k1K, apb1(11), {irq::WWDG}, {}}},
        {{"IWDG", base::IWDG, k1K, std::nullopt, {}, {}}, watchdog},
        {{"SPI2", base::SPI2, k1K, apb1(14), {irq::SPI2}, {}}},
        {{"USART2", base::USART2, k1K, apb1(17), {irq::USART2}, {{"TX", 'A', 2}, {"RX", 'A', 3}}, {7, 6}},
         model<Usart>},
        {{"USART3", base::USART3, k1K, apb1(18), {irq::USART3}, {{"TX", 'B', 10}, {"RX", 'B', 11}}, {2, 3}},
         model<Usart>},
        {{"I2C1", base::I2C1, k1K, apb1(21), {irq::I2C1_EV, irq::I2C1_ER}, {{"SCL", 'B', 6}, {"SDA", 'B', 7}}, {6, 7}},
         model<I2c>},
        {{"I2C2", base::I2C2, k1K, apb1(22), {irq::I2C2_EV, irq::I2C2_ER}, {{"SCL", 'B', 10}, {"SDA", 'B', 11}}, {4, 5}},
         model<I2c>},
        {{"USB", base::USB, k1K, apb1(23), {irq::USB_HP_CAN_TX, irq::USB_LP_CAN_RX0}, {}}},
        {{"USB_CAN_SRAM", base::USB_CAN_SRAM, k1K, std::nullopt, {}, {}}},
        {{"CAN", base::CAN, k1K, apb1(25), {irq::CAN_RX1, irq::CAN_SCE}, {}}},
        {{"BKP", base::BKP, k1K, apb1(27), {irq::TAMPER}, {}}, model<BackupRegisters>},
        {{"PWR", base::PWR, k1K, apb1(28), {}, {}}, model<PowerControl>},
        {{"AFIO", base::AFIO, k1K, apb2(0), {}, {}}, model<Afio>},
        {{"EXTI", base::EXTI, k1K, std::nullopt,
          {irq::EXTI0, irq::EXTI1, irq::EXTI2, irq::EXTI3, irq::EXTI4, irq::EXTI9_5, irq::EXTI15_10, irq::PVD,
           irq::RTCAlarm, irq::USBWakeup},
          {}},
         model<Exti>},
        {{"GPIOA", base::GPIOA, k1K, apb2(2), {}, {}}, model<GpioPort>},
        {{"GPIOB", base::GPIOB, k1K, apb2(3), {}, {}}, model<GpioPort>},
        {{"GPIOC", base::GPIOC, k1K, apb2(4), {}, {}}, model<GpioPort>},
        {{"GPIOD", base::GPIOD, k1K, apb2(5), {}, {}}},
        {{"GPIOE", base::GPIOE, k1K, apb2(6), {}, {}}},
        {{"ADC1", base::ADC1, k1K, apb2(9), {irq::ADC1_2},
          {{"IN0", 'A', 0}, {"IN1", 'A', 1}, {"IN2", 'A', 2}, {"IN3", 'A', 3}, {"IN4", 'A', 4}, {"IN5", 'A', 5},
           {"IN6", 'A', 6}, {"IN7", 'A', 7}, {"IN8", 'B', 0}, {"IN9", 'B', 1}},
          {1}},
         model<Adc>},
        {{"ADC2", base::ADC2, k1K, apb2(10), {}, {}}},
        {{"TIM1", base::TIM1, k1K, apb2(11), {irq::TIM1_BRK, irq::TIM1_UP, irq::TIM1_TRG_COM, irq::TIM1_CC}, {}}},
        {{"SPI1", base::SPI1, k1K, apb2(12), {irq::SPI1}, {}}},
        {{"USART1", base::USART1, k1K, apb2(14), {irq::USART1}, {{"TX", 'A', 9}, {"RX", 'A', 10}}, {4, 5}},
         model<Usart>},
        {{"DMA1", base::DMA1, k1K, ahb(0),
          {irq::DMA1_Channel1, irq::DMA1_Channel2, irq::DMA1_Channel3, irq::DMA1_Channel4, irq::DMA1_Channel5,
           irq::DMA1_Channel6, irq::DMA1_Channel7},
          {}},
         dmaController},
        {{"RCC", base::RCC, k1K, std::nullopt, {irq::RCC}, {}}, clockTree},
        {{"FLASH", base::FLASH, k1K, std::nullopt, {irq::FLASH}, {}}, model<FlashInterface>},
        {{"CRC", base::CRC, k1K, ahb(6), {}, {}}},
        {{"ITM", base::ITM, k4K, std::nullopt, {}, {}}},
        {{"FPB", base::FPB, k4K, std::nullopt, {}, {}}},
        {{"TPIU", base::TPIU, k4K, std::nullopt, {}, {}}},
        {{"ETM", base::ETM, k4K, std::nullopt, {}, {}}},
        {{"DBGMCU", base::DBGMCU, k1K, std::nullopt, {}, {}}},
        {{"ROM_TABLE", base::ROM_TABLE, k4K, std::nullopt, {}, {}}},
    };
    return table;
}

const std::vector<Block>& blocks()
{
    static const std::vector<Block> all = [] {
        std::vector<Block> each;
        for (const Row& row : rows()) {
            each.push_back(row.block);
        }
        return each;
    }();
    return all;
}

const Block& block(const std::string& name)
{
    for (const Block& each : blocks()) {
        if (name == each.name) {
            return each;
        }
    }
    throw std::out_of_range("the chip's table has no block " + name);
}

}  // namespace sim::stm32f103
