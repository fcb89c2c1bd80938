// The clock start-up as the reset code runs it, on a board with and without
// a working crystal.
#include <gtest/gtest.h>

#include "tests/support/firmware_board.h"

namespace {

constexpr uint32_t RCC_CR = 0x00;
constexpr uint32_t RCC_CFGR = 0x04;
constexpr uint32_t HSEON = 1u << 16;
constexpr uint32_t HSERDY = 1u << 17;
constexpr uint32_t PLLON = 1u << 24;
constexpr uint32_t PLLRDY = 1u << 25;

TEST(ClockTree, RunsAt72MHzWithApb1Halved)
{
    const auto board = velquarin_test::bootToMain();
    const sim::Rcc& rcc = board->rcc();
    EXPECT_EQ(rcc.sysclkHz(), 72'000'000u);
    EXPECT_EQ(rcc.hclkHz(), 72'000'000u);
    EXPECT_EQ(rcc.pclk2Hz(), 72'000'000u);
    EXPECT_EQ(rcc.pclk1Hz(), 36'000'000u);
    EXPECT_EQ(rcc.timerHz(sim::Bus::Apb1), 72'000'000u);
    EXPECT_EQ(rcc.peek(RCC_CFGR), 0x001D040Au);  // PLL from HSE x9, APB1 /2, SWS = PLL
    EXPECT_EQ(rcc.peek(RCC_CR) & (HSEON | HSERDY | PLLON | PLLRDY), HSEON | HSERDY | PLLON | PLLRDY);
    EXPECT_EQ(board->flashInterface().peek(0x00), 0x32u);  // prefetch on and active, two wait states
    EXPECT_EQ(board->scb().vtor(), 0x08000000u);
    EXPECT_EQ(board->diagnostics().count(sim::Diagnostics::Kind::GuestError), 0u);
}

// Without a crystal the poll gives up and everything stays on the 8 MHz
// internal oscillator as the reset code left it; HSEON stays set.
TEST(ClockTree, StaysOnTheInternalOscillatorWhenTheCrystalIsDead)
{
    sim::BoardOptions options;
    options.clocks.hseDead = true;
    const auto board = velquarin_test::bootToMain(options);
    const sim::Rcc& rcc = board->rcc();
    EXPECT_EQ(rcc.sysclkHz(), 8'000'000u);
    EXPECT_EQ(rcc.pclk1Hz(), 8'000'000u);
    EXPECT_EQ(rcc.timerHz(sim::Bus::Apb1), 8'000'000u);
    EXPECT_EQ(rcc.peek(RCC_CFGR), 0u);
    EXPECT_EQ(rcc.peek(RCC_CR) & (HSEON | HSERDY | PLLON), HSEON);
    EXPECT_EQ(board->flashInterface().peek(0x00), 0x30u);  // reset value
    EXPECT_EQ(board->scb().vtor(), 0x08000000u);
    // 1280 polls of the ready flag before giving up, several instructions each.
    EXPECT_GT(board->now(), sim::fromMicroseconds(1000));
}

// The poll is bounded by a count, not a time: a crystal that starts within
// it is used, one that takes far longer is not.
TEST(ClockTree, UsesACrystalThatStartsWithinThePoll)
{
    for (const auto& [startupUs, expectedHz] : {std::pair<uint64_t, uint64_t>{200, 72'000'000},
                                                {1000, 72'000'000},
                                                {20'000, 8'000'000}}) {
        sim::BoardOptions options;
        options.clocks.hseStartup = sim::fromMicroseconds(startupUs);
        const auto board = velquarin_test::bootToMain(options);
        EXPECT_EQ(board->rcc().sysclkHz(), expectedHz) << startupUs << " us start-up";
    }
}

}  // namespace
