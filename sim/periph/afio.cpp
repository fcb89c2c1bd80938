#include "sim/periph/afio.h"

namespace sim {

namespace {

using A = Access;

constexpr Register EVCR{0x00, "EVCR"};
constexpr Register MAPR{0x04, "MAPR"};
constexpr Register EXTICR1{0x08, "EXTICR1"};
constexpr Register EXTICR2{0x0C, "EXTICR2"};
constexpr Register EXTICR3{0x10, "EXTICR3"};
constexpr Register EXTICR4{0x14, "EXTICR4"};

std::vector<RegisterSpec> layout()
{
    return {
        {EVCR,
         {EVCR.field("PIN", 0, 4, A::Unmodelled), EVCR.field("PORT", 4, 3, A::Unmodelled),
          EVCR.field("EVOE", 7, 1, A::Unmodelled)}},
        {MAPR,
         {MAPR.field("SPI1_REMAP", 0, 1, A::Unmodelled),
          MAPR.field("I2C1_REMAP", 1, 1, A::Unmodelled),
          MAPR.field("USART1_REMAP", 2, 1, A::Unmodelled),
          MAPR.field("USART2_REMAP", 3, 1, A::Unmodelled),
          MAPR.field("USART3_REMAP", 4, 2, A::Unmodelled),
          MAPR.field("TIM1_REMAP", 6, 2, A::Unmodelled),
          MAPR.field("TIM2_REMAP", 8, 2, A::Unmodelled),
          MAPR.field("TIM3_REMAP", 10, 2, A::Unmodelled),
          MAPR.field("TIM4_REMAP", 12, 1, A::Unmodelled),
          MAPR.field("CAN_REMAP", 13, 2, A::Unmodelled),
          MAPR.field("PD01_REMAP", 15, 1, A::Unmodelled),
          MAPR.field("SWJ_CFG", 24, 3, A::WriteOnly)}},
        {EXTICR1, {EXTICR1.field("EXTI0_3", 0, 16, A::ReadWrite)}},
        {EXTICR2, {EXTICR2.field("EXTI4_7", 0, 16, A::ReadWrite)}},
        {EXTICR3, {EXTICR3.field("EXTI8_11", 0, 16, A::ReadWrite)}},
        {EXTICR4, {EXTICR4.field("EXTI12_15", 0, 16, A::ReadWrite)}},
    };
}

}  // namespace

Afio::Afio(ModelContext& context, const Block& row) : Peripheral(row.name, layout(), context) {}

// Four bits per line, four lines per register, EXTICR1 first (RM0008 §9.4.3).
unsigned Afio::extiPort(unsigned line) const
{
    return (regs_.get(EXTICR1 + 4 * (line / 4)) >> (4 * (line % 4))) & 0xF;
}

}  // namespace sim
