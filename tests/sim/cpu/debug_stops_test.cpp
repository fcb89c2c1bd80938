// The core's stops for a debugger, on the firmware image: a run stopped at
// every watched access and resumed is the same run as one never stopped
// (the watched instruction is undone, a watched peripheral read is not made
// twice); a run resumed after every slice of board time, as a debugger's
// server runs the board between polls of its socket, is the same run as one
// never stopped; single steps enter a handler when its interrupt falls due and
// leave it through the exception return, to the address the frame holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"

namespace {

using sim::Board;
using sim::Cpu;

constexpr uint32_t kI2c1Sr1 = 0x40005414;
const sim::Time kLimit = sim::fromSeconds(10);

std::unique_ptr<Board> loadedBoard()
{
    auto board = std::make_unique<Board>();
    EXPECT_TRUE(board->load(velquarin_test::firmwarePath()).isOk());
    return board;
}

TEST(DebugStops, RunStoppedAtEveryWatchedAccessIsTheSameRun)
{
    auto plain = loadedBoard();
    ASSERT_EQ(plain->runToPark(kLimit).end, Board::End::Parked);

    auto watched = loadedBoard();
    const uint32_t busyFlag = watched->symbolAddress("i2cBusyFlag");
    ASSERT_TRUE(watched->cpu().setWatchpoint(kI2c1Sr1, 2, Cpu::WatchKind::Read, true));
    ASSERT_TRUE(watched->cpu().setWatchpoint(busyFlag, 1, Cpu::WatchKind::Write, true));
    unsigned sr1Reads = 0;
    unsigned busyWrites = 0;
    Board::Outcome outcome = watched->runToPark(kLimit);
    for (; outcome.end == Board::End::Watchpoint; outcome = watched->runToPark(kLimit)) {
        if (outcome.dataAddress == kI2c1Sr1) {
            EXPECT_EQ(outcome.watchKind, Cpu::WatchKind::Read);
            sr1Reads++;
        } else {
            EXPECT_EQ(outcome.dataAddress, busyFlag);
            busyWrites++;
        }
    }
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    // Two SR1 reads in each event interrupt (entry and exit of the trace);
    // the flag is set for the transfer and cleared by the handler.
    EXPECT_GE(sr1Reads, 2 * watched->read32(watched->symbolAddress("i2c1_EV_ISR_Count")));
    EXPECT_EQ(busyWrites, 2u);
    EXPECT_EQ(watched->console(), plain->console());
    EXPECT_EQ(watched->instructions(), plain->instructions());
    EXPECT_EQ(watched->now(), plain->now());
}

// A slice length: the debugger server's own, and shorter ones that end the
// slices inside the idle loops' passes and the blocks' instructions.
struct Slicing {
    const char* name;
    sim::Time slice;
};

class SlicedRun : public ::testing::TestWithParam<Slicing> {};

TEST_P(SlicedRun, EndsWhereTheRunNeverStoppedEnds)
{
    auto straight = loadedBoard();
    const Board::Outcome whole = straight->runToPark(kLimit);
    ASSERT_EQ(whole.end, Board::End::Parked) << whole.message;

    auto sliced = loadedBoard();
    Board::Outcome outcome = sliced->runToPark(std::min(kLimit, sliced->now() + GetParam().slice));
    while (outcome.end == Board::End::TimeLimit && sliced->now() < kLimit) {
        outcome = sliced->runToPark(std::min(kLimit, sliced->now() + GetParam().slice));
    }
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(outcome.time, whole.time);
    EXPECT_EQ(outcome.instructions, whole.instructions);
    EXPECT_EQ(outcome.cycles, whole.cycles);
    EXPECT_EQ(sliced->console(), straight->console());
}

INSTANTIATE_TEST_SUITE_P(Slices, SlicedRun,
                         ::testing::Values(Slicing{"debugger_10ms", sim::fromMilliseconds(10)},
                                           Slicing{"odd_1237us", sim::fromMicroseconds(1237)},
                                           Slicing{"odd_97us", sim::fromMicroseconds(97)}),
                         velquarin_test::CaseName());

// The first event interrupt is found by a run to the handler; a second board
// runs to a few microseconds before that moment and single-steps from there.
TEST(DebugStops, StepsEnterTheEventHandlerWhenItFallsDueAndReturnThroughTheFrame)
{
    auto reference = loadedBoard();
    const uint32_t handler = reference->symbolAddress("I2C1_EV_IRQHandler") & ~1u;
    ASSERT_EQ(reference->runUntil(handler, kLimit).end, Board::End::Breakpoint);
    const sim::Time entered = reference->now();

    auto board = loadedBoard();
    ASSERT_EQ(board->runFor(entered - sim::fromMicroseconds(5)).end, Board::End::TimeLimit);
    Cpu& cpu = board->cpu();
    const auto ipsr = [&cpu] { return cpu.reg(UC_ARM_REG_XPSR) & 0x1FF; };
    ASSERT_EQ(ipsr(), 0u);
    unsigned steps = 0;
    uint64_t ran = 0;
    while (ipsr() == 0 && steps < 10'000) {
        const uint64_t before = board->instructions();
        ASSERT_EQ(board->step(kLimit).end, Board::End::Stepped);
        ran = board->instructions() - before;
        ASSERT_LE(ran, 1u);
        steps++;
    }
    // The step that entered the handler ran no instruction of its own.
    ASSERT_EQ(ipsr(), 16u + 31u) << "after " << steps << " steps";  // I2C1_EV is IRQ 31
    EXPECT_EQ(ran, 0u);
    EXPECT_EQ(cpu.pc(), handler);
    EXPECT_EQ(board->now(), entered);
    const uint32_t returnAddress = board->read32(cpu.reg(UC_ARM_REG_SP) + 24);
    const uint32_t stackedXpsr = board->read32(cpu.reg(UC_ARM_REG_SP) + 28);
    const uint32_t threadSp = cpu.reg(UC_ARM_REG_SP) + 32 + ((stackedXpsr >> 9) & 1) * 4;  // bit 9: padded to 8
    while (ipsr() != 0 && steps < 100'000) {
        ASSERT_EQ(board->step(kLimit).end, Board::End::Stepped);
        steps++;
    }
    EXPECT_EQ(cpu.pc(), returnAddress);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_SP), threadSp);
}

}  // namespace
