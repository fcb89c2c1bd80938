// The status LED on PC13 (lit while the pin is low) and the EXTI line 0 entry point.
#include <gtest/gtest.h>

#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::call;
using velquarin_test::read8;

TEST(StatusLed, InitLeavesItDarkAndKeepsTheOtherPins)
{
    const auto board = velquarin_test::bootToMain();
    board->rcc().poke(0x18, 1u << 4);                  // APB2ENR.IOPCEN, to set up a neighbour first
    board->gpio('C').busWrite(0x04, 4, 0x444B4444);    // PC12 as AF push-pull
    call(*board, "ledInit");
    EXPECT_FALSE(board->ledLit());
    EXPECT_EQ(board->gpio('C').configuration(13), 0x3u);  // push-pull output, 50 MHz
    EXPECT_EQ(board->gpio('C').configuration(12), 0xBu);
    EXPECT_EQ(board->gpio('C').configuration(14), 0x4u);
}

TEST(StatusLed, LightsAndStaysLit)
{
    const auto board = velquarin_test::bootToMain();
    call(*board, "ledInit");
    call(*board, "ledAn");
    EXPECT_TRUE(board->ledLit());
    call(*board, "ledAn");
    EXPECT_TRUE(board->ledLit());
}

TEST(ExternalLineZero, StaysUntakenForTheWholeRun)
{
    sim::Board board;
    ASSERT_TRUE(board.load(velquarin_test::firmwarePath()).isOk());
    ASSERT_EQ(board.runToPark(sim::fromSeconds(10)).end, sim::Board::End::Parked);
    EXPECT_EQ(read8(board, "exIntFlag"), 0);
    EXPECT_FALSE(board.nvic().enabled(sim::Nvic::FirstIrq + 6));
}

// If IRQ 6 is taken, its handler clears the line's pending bit and sets the flag for good.
TEST(ExternalLineZero, HandlerClearsThePendingBitAndSetsTheFlag)
{
    const auto board = velquarin_test::bootToMain();
    sim::Exti& exti = board->exti();
    exti.busWrite(0x00, 4, 1);  // IMR: line 0
    exti.busWrite(0x10, 4, 1);  // SWIER: trigger it
    board->nvic().busWrite(0x000, 4, 1u << 6);  // ISER0: IRQ 6
    board->runFor(sim::fromMicroseconds(10));
    EXPECT_EQ(read8(*board, "exIntFlag"), 1);
    EXPECT_EQ(exti.peek(0x14), 0u);
    EXPECT_FALSE(board->nvic().pending(sim::Nvic::FirstIrq + 6));
    call(*board, "EXTI0_IRQHandler");
    EXPECT_EQ(read8(*board, "exIntFlag"), 1);
}

}  // namespace
