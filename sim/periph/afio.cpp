#include "sim/periph/afio.h"

#include <cstring>
#include <utility>

namespace sim {

namespace {

using A = Access;

constexpr Register EVCR{0x00, "EVCR"};
constexpr Register MAPR{0x04, "MAPR"};
constexpr FieldSpec MAPR_I2C1_REMAP = MAPR.field("I2C1_REMAP", 1, 1, A::ReadWrite);
constexpr FieldSpec MAPR_USART1_REMAP = MAPR.field("USART1_REMAP", 2, 1, A::ReadWrite);
constexpr FieldSpec MAPR_USART3_REMAP = MAPR.field("USART3_REMAP", 4, 2, A::ReadWrite);
constexpr FieldSpec MAPR_TIM2_REMAP = MAPR.field("TIM2_REMAP", 8, 2, A::ReadWrite);
constexpr FieldSpec MAPR_TIM3_REMAP = MAPR.field("TIM3_REMAP", 10, 2, A::ReadWrite);
constexpr Register EXTICR1{0x08, "EXTICR1"};
constexpr Register EXTICR2{0x0C, "EXTICR2"};
constexpr Register EXTICR3{0x10, "EXTICR3"};
constexpr Register EXTICR4{0x14, "EXTICR4"};

std::vector<RegisterSpec> layout()
{
    return {
        {EVCR,
         {EVCR.unmodelled("PIN", 0, 4, "the event output on a pin"), EVCR.unmodelled("PORT", 4, 3, "the event output on a pin"),
          EVCR.unmodelled("EVOE", 7, 1, "the event output on a pin")}},
        {MAPR,
         {MAPR.unmodelled("SPI1_REMAP", 0, 1, "SPI1 on its remapped pins"),
          MAPR_I2C1_REMAP,
          MAPR_USART1_REMAP,
          MAPR.unmodelled("USART2_REMAP", 3, 1, "USART2 on PD3-PD7, pins this package lacks"),
          MAPR_USART3_REMAP,
          MAPR.unmodelled("TIM1_REMAP", 6, 2, "TIM1 on its remapped pins"),
          MAPR_TIM2_REMAP,
          MAPR_TIM3_REMAP,
          MAPR.unmodelled("TIM4_REMAP", 12, 1, "TIM4 on PD12-PD15, pins this package lacks"),
          MAPR.unmodelled("CAN_REMAP", 13, 2, "CAN on its remapped pins"),
          MAPR.unmodelled("PD01_REMAP", 15, 1, "PD0/PD1 as GPIO in place of the oscillator pins"),
          MAPR.field("SWJ_CFG", 24, 3, A::WriteOnly)}},
        {EXTICR1, {EXTICR1.field("EXTI0_3", 0, 16, A::ReadWrite)}},
        {EXTICR2, {EXTICR2.field("EXTI4_7", 0, 16, A::ReadWrite)}},
        {EXTICR3, {EXTICR3.field("EXTI8_11", 0, 16, A::ReadWrite)}},
        {EXTICR4, {EXTICR4.field("EXTI12_15", 0, 16, A::ReadWrite)}},
    };
}

}  // namespace

Afio::Afio(ModelContext& context, const Block& row) : Peripheral(row.name, layout(), context) {}

const FieldSpec* Afio::remapField(const char* block)
{
    static const std::pair<const char*, FieldSpec> kRemaps[] = {
        {"I2C1", MAPR_I2C1_REMAP}, {"USART1", MAPR_USART1_REMAP}, {"USART3", MAPR_USART3_REMAP},
        {"TIM2", MAPR_TIM2_REMAP}, {"TIM3", MAPR_TIM3_REMAP},
    };
    for (const auto& [name, field] : kRemaps) {
        if (std::strcmp(block, name) == 0) {
            return &field;
        }
    }
    return nullptr;
}

void Afio::reset()
{
    Peripheral::reset();
    remapped_();
}

void Afio::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    Peripheral::writeRegister(offset, value, laneMask);
    if (offset == MAPR) {
        remapped_();
    }
}

// Four bits per line, four lines per register, EXTICR1 first (RM0008 §9.4.3).
unsigned Afio::extiPort(unsigned line) const
{
    return (regs_.get(EXTICR1 + 4 * (line / 4)) >> (4 * (line % 4))) & 0xF;
}

}  // namespace sim
