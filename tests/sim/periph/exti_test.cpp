// The EXTI on the chip, driven through its registers and by levels set on
// the pins from outside: the edge triggers, the port AFIO_EXTICRx selects,
// the pending bit whatever the mask, each line group's interrupt request,
// the event that wakes WFE, and the software trigger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "sim/cpu/nvic.h"
#include "tests/sim/model_rig.h"

namespace {

namespace irq = sim::stm32f103::irq;
namespace base = sim::stm32f103::base;

constexpr uint32_t RCC_APB2ENR = base::RCC + 0x18;
constexpr uint32_t kAfioGpioEnables = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4);  // AFIO, IOPA..IOPC
constexpr uint32_t AFIO_EXTICR1 = base::AFIO + 0x08;
constexpr uint32_t EXTI_IMR = base::EXTI + 0x00;
constexpr uint32_t EXTI_EMR = base::EXTI + 0x04;
constexpr uint32_t EXTI_RTSR = base::EXTI + 0x08;
constexpr uint32_t EXTI_FTSR = base::EXTI + 0x0C;
constexpr uint32_t EXTI_SWIER = base::EXTI + 0x10;
constexpr uint32_t EXTI_PR = base::EXTI + 0x14;

struct EdgeCase {
    const char* name;
    char selectedPort;  // AFIO_EXTICRx's choice for the line
    char drivenPort;    // the port whose pin the outside drives
    unsigned line;
    bool rising;
    bool falling;
    bool interruptMask;
    bool eventMask;
    std::vector<bool> levels;  // set on the pin one after the other, from low
    bool pending;
    unsigned irq;  // the line's NVIC input
    unsigned events;
};

class ExtiEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ExtiEdges, PendAndRequestAsTheTriggersAndMasksSay)
{
    const EdgeCase& c = GetParam();
    sim::Board board;
    sim::SystemBus& bus = board.chip().bus();
    unsigned events = 0;
    board.exti().onEvent([&] { events++; });
    bus.write(RCC_APB2ENR, 4, kAfioGpioEnables);
    const uint32_t selection = static_cast<uint32_t>(c.selectedPort - 'A') << (4 * (c.line % 4));
    bus.write(AFIO_EXTICR1 + 4 * (c.line / 4), 4, selection);
    const uint32_t bit = 1u << c.line;
    bus.write(EXTI_RTSR, 4, c.rising ? bit : 0);
    bus.write(EXTI_FTSR, 4, c.falling ? bit : 0);
    bus.write(EXTI_IMR, 4, c.interruptMask ? bit : 0);
    bus.write(EXTI_EMR, 4, c.eventMask ? bit : 0);

    const sim::Pin pin{"", c.drivenPort, c.line};
    ASSERT_TRUE(board.setPinLevel(pin, false).isOk());
    for (const bool level : c.levels) {
        ASSERT_TRUE(board.setPinLevel(pin, level).isOk());
    }

    EXPECT_EQ((bus.read(EXTI_PR, 4) & bit) != 0, c.pending);
    EXPECT_EQ(board.nvic().pending(sim::Nvic::FirstIrq + c.irq), c.pending && c.interruptMask);
    EXPECT_EQ(events, c.events);
    // Writing 1 clears the pending bit and drops the request.
    bus.write(EXTI_PR, 4, bit);
    EXPECT_EQ(bus.read(EXTI_PR, 4), 0u);
    for (const sim::InterruptLine* request : board.exti().interruptLines()) {
        EXPECT_FALSE(request->level());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExtiEdges,
    ::testing::Values(
        EdgeCase{"RisingEdgeOfPA0", 'A', 'A', 0, true, false, true, false, {true}, true, irq::EXTI0, 0},
        EdgeCase{"RisingTriggerIgnoresAFall", 'A', 'A', 0, true, false, true, false, {true, false}, true, irq::EXTI0, 0},
        EdgeCase{"FallingTriggerIgnoresARise", 'A', 'A', 1, false, true, true, false, {true}, false, irq::EXTI1, 0},
        EdgeCase{"FallingEdgeOfPB1", 'B', 'B', 1, false, true, true, false, {true, false}, true, irq::EXTI1, 0},
        EdgeCase{"BothTriggers", 'C', 'C', 4, true, true, true, false, {true, false}, true, irq::EXTI4, 0},
        EdgeCase{"PortNotSelected", 'A', 'B', 2, true, true, true, false, {true, false}, false, irq::EXTI2, 0},
        EdgeCase{"NoTrigger", 'A', 'A', 3, false, false, true, true, {true, false}, false, irq::EXTI3, 0},
        EdgeCase{"MaskedLineStillPends", 'A', 'A', 0, true, false, false, false, {true}, true, irq::EXTI0, 0},
        EdgeCase{"Line7SharesEXTI9_5", 'C', 'C', 7, true, false, true, false, {true}, true, irq::EXTI9_5, 0},
        EdgeCase{"Line12SharesEXTI15_10", 'B', 'B', 12, false, true, true, false, {true, false}, true, irq::EXTI15_10, 0},
        EdgeCase{"EventOnEachEdge", 'A', 'A', 5, true, true, false, true, {true, false, true}, true, irq::EXTI9_5, 3},
        EdgeCase{"EventAndInterrupt", 'A', 'A', 15, true, false, true, true, {true}, true, irq::EXTI15_10, 1}),
    velquarin_model_test::CaseName{});

TEST(ExtiSoftwareTrigger, PendsTheLineAndSendsItsEventOnceUntilCleared)
{
    sim::Board board;
    sim::SystemBus& bus = board.chip().bus();
    unsigned events = 0;
    board.exti().onEvent([&] { events++; });
    bus.write(EXTI_IMR, 4, 1u << 17);
    bus.write(EXTI_EMR, 4, 1u << 17);
    bus.write(EXTI_SWIER, 4, 1u << 17);
    bus.write(EXTI_SWIER, 4, 1u << 17);  // already set: no second trigger
    EXPECT_EQ(bus.read(EXTI_PR, 4), 1u << 17);
    EXPECT_TRUE(board.nvic().pending(sim::Nvic::FirstIrq + irq::RTCAlarm));
    EXPECT_EQ(events, 1u);
    bus.write(EXTI_PR, 4, 1u << 17);
    EXPECT_EQ(bus.read(EXTI_SWIER, 4), 0u);
}

TEST(ExtiPins, TheBoardsOwnWiresCannotBeDrivenFromOutside)
{
    sim::Board board;
    for (const sim::Pin pin : {sim::Pin{"", 'B', 6}, sim::Pin{"", 'B', 7}, sim::Pin{"", 'A', 9}, sim::Pin{"", 'C', 13}}) {
        EXPECT_FALSE(board.setPinLevel(pin, true).isOk()) << pin.port << pin.number;
    }
}

}  // namespace
