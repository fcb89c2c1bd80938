// The chip built from its table: every row's model carries its row's name,
// answers at its row's base behind its row's clock gate and drives its row's
// NVIC inputs; and a model built from another row of the same kind (USART2
// beside USART1, TIM3 beside TIM2) takes its name and its bus clock from that
// row, with no constructor of its own.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/usart.h"
#include "tests/sim/model_rig.h"

namespace {

namespace stm32f103 = sim::stm32f103;

constexpr uint32_t RCC_CFGR = 0x04;
constexpr uint32_t RCC_APB1ENR = 0x1C;
constexpr uint32_t RCC_APB2ENR = 0x18;
constexpr uint32_t kPpre1By2 = 4u << 8;
constexpr uint32_t kPpre2By4 = 5u << 11;

class ChipRig : public velquarin_model_test::ModelRig {
public:
    ChipRig() { chip.reset(); }

    // Every APB block clocked, APB1 at HCLK / 2 and APB2 at HCLK / 4 (HSI, 8 MHz).
    void divideTheBuses()
    {
        uint32_t apb1 = 0;
        uint32_t apb2 = 0;
        for (const sim::Block& block : stm32f103::blocks()) {
            if (block.gate && block.gate->bus != sim::Bus::Ahb) {
                (block.gate->bus == sim::Bus::Apb1 ? apb1 : apb2) |= 1u << block.gate->bit;
            }
        }
        chip.bus().write(stm32f103::base::RCC + RCC_APB1ENR, 4, apb1);
        chip.bus().write(stm32f103::base::RCC + RCC_APB2ENR, 4, apb2);
        chip.bus().write(stm32f103::base::RCC + RCC_CFGR, 4, kPpre1By2 | kPpre2By4);
    }

    sim::Chip chip{context, sim::ChipOptions{}};
};

TEST(ChipTable, EveryModelCarriesItsRowsNameAndAnswersAtItsBase)
{
    ChipRig rig;
    rig.divideTheBuses();
    for (const stm32f103::Row& row : stm32f103::rows()) {
        sim::Peripheral* model = rig.chip.model(row.block.name);
        if (row.model == nullptr) {
            EXPECT_EQ(model, nullptr) << row.block.name;
            continue;
        }
        ASSERT_NE(model, nullptr) << row.block.name;
        EXPECT_EQ(model->name(), row.block.name);
        EXPECT_EQ(rig.chip.bus().debuggerRead(row.block.base), model->debuggerRead(0)) << row.block.name;
    }
    EXPECT_EQ(rig.diagnostics.count(sim::Diagnostics::Kind::GuestError), 0u)
        << ::testing::PrintToString(rig.diagnostics.messages(sim::Diagnostics::Kind::GuestError));
}

// A second instance is a second row: the same constructor, the row's name and
// the clock of the row's bus. USART1 sits on APB2, USART2 on APB1.
TEST(SecondInstance, UsartTakesNameAndBusClockFromItsRow)
{
    ChipRig rig;
    rig.divideTheBuses();
    const sim::Rcc& rcc = rig.chip.rcc();
    sim::Usart usart1(rig.context, stm32f103::block("USART1"), rcc);
    sim::Usart usart2(rig.context, stm32f103::block("USART2"), rcc);
    for (sim::Usart* usart : {&usart1, &usart2}) {
        usart->busWrite(0x08, 2, 0x45);  // BRR
    }
    EXPECT_EQ(usart2.name(), "USART2");
    EXPECT_EQ(usart1.bitTime(), 0x45 * sim::periodOfHz(2'000'000));  // PCLK2 = 8 MHz / 4
    EXPECT_EQ(usart2.bitTime(), 0x45 * sim::periodOfHz(4'000'000));  // PCLK1 = 8 MHz / 2
}

// TIM3 counts the APB1 timer clock as TIM2 does: PCLK1 doubled, since APB1 is divided.
TEST(SecondInstance, TimerCountsTheTimerClockOfItsRowsBus)
{
    ChipRig rig;
    rig.divideTheBuses();
    sim::GeneralPurposeTimer tim3(rig.context, stm32f103::block("TIM3"), rig.chip.rcc());
    EXPECT_EQ(tim3.name(), "TIM3");
    tim3.busWrite(0x28, 2, 7);      // PSC: count at TIMxCLK / 8
    tim3.busWrite(0x14, 2, 1);      // UG loads it
    tim3.busWrite(0x00, 2, 1);      // CEN
    rig.runFor(sim::fromMicroseconds(100));
    EXPECT_EQ(tim3.counter(), 100u);  // 8 MHz / 8 = 1 MHz
}

struct TimerInstance {
    const char* name;
    uint32_t base;
    unsigned irq;  // RM0008 Table 63
};

void PrintTo(const TimerInstance& c, std::ostream* out) { *out << c.name; }

class TimerInstanceTest : public ::testing::TestWithParam<TimerInstance> {};

// Each general-purpose timer of the table, through the system bus at its
// base: counting the APB1 timer clock (PCLK1 = 4 MHz doubled to 8 MHz, since
// APB1 is divided), its update event pending on its own NVIC input and on
// no other timer's.
TEST_P(TimerInstanceTest, CountsTheApb1TimerClockAndRaisesItsOwnNvicInput)
{
    const TimerInstance& c = GetParam();
    ChipRig rig;
    rig.divideTheBuses();
    sim::SystemBus& bus = rig.chip.bus();
    bus.write(c.base + 0x28, 2, 7);   // PSC: 1 MHz
    bus.write(c.base + 0x2C, 2, 99);  // ARR: an update every 100 us
    bus.write(c.base + 0x14, 2, 1);   // UG
    bus.write(c.base + 0x10, 2, 0);   // SR: UIF cleared
    bus.write(c.base + 0x0C, 2, 1);   // UIE
    bus.write(c.base + 0x00, 2, 1);   // CEN
    rig.runFor(sim::fromMicroseconds(99));
    EXPECT_EQ(bus.read(c.base + 0x24, 2), 99u);
    for (unsigned irq : {28u, 29u, 30u}) {
        EXPECT_FALSE(rig.chip.nvic().pending(sim::Nvic::FirstIrq + irq)) << irq;
    }
    rig.runFor(sim::fromMicroseconds(1));
    for (unsigned irq : {28u, 29u, 30u}) {
        EXPECT_EQ(rig.chip.nvic().pending(sim::Nvic::FirstIrq + irq), irq == c.irq) << irq;
    }
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerInstanceTest,
                         ::testing::Values(TimerInstance{"TIM2", 0x40000000, 28}, TimerInstance{"TIM3", 0x40000400, 29},
                                           TimerInstance{"TIM4", 0x40000800, 30}),
                         velquarin_model_test::CaseName());

// The model built for a row drives the NVIC inputs the row names.
TEST(ChipTable, AModelsInterruptLinesDriveItsRowsNvicInputs)
{
    ChipRig rig;
    sim::InterruptLine& line = rig.chip.model<sim::GeneralPurposeTimer>("TIM2").interrupt();
    const unsigned exception = sim::Nvic::FirstIrq + stm32f103::block("TIM2").irqs.at(0);
    line.set(true);
    EXPECT_TRUE(rig.chip.nvic().pending(exception));
}

}  // namespace
