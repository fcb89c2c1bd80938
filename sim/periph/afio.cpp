#include "sim/periph/afio.h"

namespace sim {

namespace {

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {0x00, "EVCR", {{"PIN", 0, 4, A::Unmodelled}, {"PORT", 4, 3, A::Unmodelled}, {"EVOE", 7, 1, A::Unmodelled}}},
        {0x04, "MAPR",
         {{"SPI1_REMAP", 0, 1, A::Unmodelled},
          {"I2C1_REMAP", 1, 1, A::Unmodelled},
          {"USART1_REMAP", 2, 1, A::Unmodelled},
          {"USART2_REMAP", 3, 1, A::Unmodelled},
          {"USART3_REMAP", 4, 2, A::Unmodelled},
          {"TIM1_REMAP", 6, 2, A::Unmodelled},
          {"TIM2_REMAP", 8, 2, A::Unmodelled},
          {"TIM3_REMAP", 10, 2, A::Unmodelled},
          {"TIM4_REMAP", 12, 1, A::Unmodelled},
          {"CAN_REMAP", 13, 2, A::Unmodelled},
          {"PD01_REMAP", 15, 1, A::Unmodelled},
          {"SWJ_CFG", 24, 3, A::WriteOnly}}},
        {0x08, "EXTICR1", {{"EXTI0_3", 0, 16, A::ReadWrite}}},
        {0x0C, "EXTICR2", {{"EXTI4_7", 0, 16, A::ReadWrite}}},
        {0x10, "EXTICR3", {{"EXTI8_11", 0, 16, A::ReadWrite}}},
        {0x14, "EXTICR4", {{"EXTI12_15", 0, 16, A::ReadWrite}}},
    };
}

}  // namespace

Afio::Afio(ModelContext& context) : Peripheral("AFIO", layout(), context) {}

}  // namespace sim
