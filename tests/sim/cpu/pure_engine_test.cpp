// The second engine runs the loops that compute. A run that hands them to it
// is the run that does not, to the instruction, the cycle, the board time
// and the waveform: on images that compute alone, at two flash timings,
// between interrupts, through functions, with stores, with a peripheral or a
// bit-band alias reached through a pointer inside the loop (the stretch is
// undone and the core runs it), with a fault from a pointer walked off SRAM,
// in slices of board time, and with the flash patched by a debugger between
// two slices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/cpu/pure_engine.h"
#include "sim/cpu/translated_blocks.h"
#include "tests/support/firmware_board.h"
#include "tests/support/image_run.h"

namespace {

using sim::Board;
using velquarin_test::expectSameRun;
using velquarin_test::finishedRun;
using velquarin_test::ImageRun;

std::unique_ptr<Board> loaded(const std::string& image, bool secondEngine)
{
    auto board = std::make_unique<Board>();
    EXPECT_TRUE(board->load(velquarin_test::testImagePath(image)).isOk()) << image;
    board->cpu().setSecondEngine(secondEngine);
    return board;
}

ImageRun runImage(const std::string& image, bool secondEngine, sim::Time limit)
{
    auto board = loaded(image, secondEngine);
    const Board::Outcome outcome = board->runToPark(limit);
    return finishedRun(std::move(board), outcome);
}

struct ImageCase {
    const char* image;
    sim::Time limit;
    // What the second engine must have done: run stretches, and undo some.
    bool computes;
    bool undoes;
};

std::ostream& operator<<(std::ostream& out, const ImageCase& row) { return out << row.image; }

class SecondEngine : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SecondEngine, RunsTheImageAsTheCoreAloneRunsIt)
{
    const ImageCase& row = GetParam();
    const ImageRun alone = runImage(row.image, false, row.limit);
    const ImageRun handed = runImage(row.image, true, row.limit);
    EXPECT_EQ(alone.board->cpu().secondEngineStretches(), 0u);
    expectSameRun(handed, alone);
    if (row.computes) {
        EXPECT_GT(handed.board->cpu().secondEngineStretches(), handed.board->cpu().secondEngineUndone());
    }
    if (row.undoes) {
        EXPECT_GT(handed.board->cpu().secondEngineUndone(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, SecondEngine,
    ::testing::Values(
        // The bit-by-bit CRC: all of it computes.
        ImageCase{"crc_compute", sim::fromSeconds(20), true, false},
        // A copy loop: one instruction in eight stores.
        ImageCase{"buffer_shuffle", sim::fromSeconds(20), true, false},
        // The same loops again after the flash is given two wait states.
        ImageCase{"clock_switch_compute", sim::fromSeconds(1), true, false},
        // Rounds of work between SysTick interrupts; the LED through a
        // pointer and a bit-band flag inside them; a bus fault at the end.
        ImageCase{"computing_main_loop", sim::fromSeconds(1), true, true},
        // newlib's printf of a double in a handler, over an idle main loop.
        ImageCase{"printf_double", sim::fromSeconds(1), false, false},
        // Handlers at work under `while (1);`, to the time limit.
        ImageCase{"interrupt_main_loop", sim::fromSeconds(2), false, false},
        ImageCase{"busy_wait_blinker", sim::fromSeconds(2), false, false},
        ImageCase{"it_blocks", sim::fromSeconds(1), false, false},
        ImageCase{"process_stack", sim::fromSeconds(1), false, false},
        ImageCase{"dma_memory_copy", sim::fromSeconds(1), false, false}),
    [](const ::testing::TestParamInfo<ImageCase>& row) { return std::string(row.param.image); });

TEST(SecondEngineImage, PrintsWhatTheChipWouldPrint)
{
    const ImageRun run = runImage("computing_main_loop", true, sim::fromSeconds(1));
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    // Twelve rounds, one per 10 ms tick; the walk's 65th load is the first past SRAM.
    EXPECT_EQ(run.board->console(),
              "compute: fletcher 11f6ff24 sorted 1..252 largest 23255 flags 00000fff ticks 12\n"
              "walk: bus fault at 20005000 after 65 words, sum c2c18cad\n");
}

// The work done before the clock is raised and after it: the same sum, and
// the console still at 115200 baud on the new divider.
TEST(SecondEngineImage, SameWorkAtBothClocksPrintsTheSameSum)
{
    const ImageRun run = runImage("clock_switch_compute", true, sim::fromSeconds(1));
    ASSERT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board->console(), "hsi: fletcher 5c007c20\npll: fletcher 5c007c20\n");
}

// Slices of board time end stretches where the budget does: resumed after
// each, the run ends where the one never stopped ends.
TEST(SecondEngineImage, SlicedRunEndsWhereTheStraightRunEnds)
{
    const sim::Time limit = sim::fromSeconds(1);
    const ImageRun straight = runImage("computing_main_loop", true, limit);
    for (const sim::Time slice : {sim::fromMicroseconds(1237), sim::fromMicroseconds(2503)}) {
        auto board = loaded("computing_main_loop", true);
        Board::Outcome outcome = board->runToPark(std::min(limit, board->now() + slice));
        while (outcome.end == Board::End::TimeLimit && board->now() < limit) {
            outcome = board->runToPark(std::min(limit, board->now() + slice));
        }
        const ImageRun sliced = finishedRun(std::move(board), outcome);
        expectSameRun(sliced, straight);
        EXPECT_GT(sliced.board->cpu().secondEngineStretches(), 0u) << slice;
    }
}

// A run's time limit ends the stretch under way where the core alone would
// stop: at the first instruction that starts at or after it. Forty limits a
// little apart land anywhere in the CRC loop's blocks, some on the start of
// a block's last instruction.
TEST(SecondEngineImage, TimeLimitStopsAtTheSameInstruction)
{
    for (unsigned k = 0; k < 40; k++) {
        const sim::Time limit = sim::fromMilliseconds(6) + k * sim::fromNanoseconds(1375);
        const ImageRun alone = runImage("crc_compute", false, limit);
        const ImageRun handed = runImage("crc_compute", true, limit);
        ASSERT_EQ(handed.outcome.end, Board::End::TimeLimit) << k;
        EXPECT_EQ(handed.outcome.time, alone.outcome.time) << k;
        EXPECT_EQ(handed.outcome.instructions, alone.outcome.instructions) << k;
        EXPECT_EQ(handed.outcome.cycles, alone.outcome.cycles) << k;
        EXPECT_EQ(handed.board->cpu().pc(), alone.board->cpu().pc()) << k;
        EXPECT_GT(handed.board->cpu().secondEngineStretches(), 0u) << k;
    }
}

// A debugger patches the helper the rounds call (x * x becomes x + x) in the
// middle of the run: the second engine's translation of it is dropped with
// the core's, and the rest of the run computes with the new code.
TEST(SecondEngineImage, FlashPatchedMidRunTakesEffectOnBothEngines)
{
    const sim::Time patchAt = sim::fromMilliseconds(55);
    const sim::Time limit = sim::fromSeconds(1);
    const ImageRun unpatched = runImage("computing_main_loop", true, limit);
    std::vector<ImageRun> runs;
    for (const bool secondEngine : {false, true}) {
        auto board = loaded("computing_main_loop", secondEngine);
        ASSERT_EQ(board->runToPark(patchAt).end, Board::End::TimeLimit);
        const uint16_t addR0R0 = 0x4400;
        ASSERT_TRUE(board->cpu().debugWrite(board->symbolAddress("square"), &addR0R0, sizeof addR0R0));
        const Board::Outcome outcome = board->runToPark(limit);
        runs.push_back(finishedRun(std::move(board), outcome));
    }
    expectSameRun(runs[1], runs[0]);
    EXPECT_GT(runs[1].board->cpu().secondEngineStretches(), 0u);
    EXPECT_NE(runs[1].board->console(), unpatched.board->console());
}

// The second engine alone, on a loop whose every pass is one block that
// stores: what it hands back counts the passes it ran, in instructions and in
// blocks that may store, over one stretch or many checkpoints, and stopped
// by the budget or before the first block that is not pure.
struct StoreLoopCase {
    const char* name;
    uint32_t passes;
    uint64_t budget;
};

std::ostream& operator<<(std::ostream& out, const StoreLoopCase& row) { return out << row.name; }

class SecondEngineLedger : public ::testing::TestWithParam<StoreLoopCase> {};

TEST_P(SecondEngineLedger, CountsEveryPassOfALoopThatStores)
{
    constexpr uint32_t kFlashBase = 0x08000000;
    constexpr uint32_t kSramBase = 0x20000000;
    const std::vector<uint16_t> code = {
        0x6008,  // loop: str  r0, [r1]
        0x3001,  //       adds r0, #1
        0x4290,  //       cmp  r0, r2
        0xD1FB,  //       bne  loop
        0xBE00,  //       bkpt #0        not pure: a stretch ends before it
    };
    std::vector<uint8_t> flash(64 * 1024, 0xFF);
    std::vector<uint8_t> sram(20 * 1024, 0);
    std::memcpy(flash.data(), code.data(), code.size() * sizeof code[0]);
    sim::TranslatedBlocks blocks(flash, kFlashBase, sram, kSramBase);
    sim::PureEngine engine(flash, kFlashBase, sram, kSramBase, blocks);
    engine.markComputing(kFlashBase);

    const StoreLoopCase& row = GetParam();
    sim::PureEngine::Registers registers{};
    registers[1] = kSramBase;
    registers[2] = row.passes;
    registers[13] = kSramBase + static_cast<uint32_t>(sram.size());
    registers[15] = kFlashBase | 1;
    registers[16] = 0x01000000;  // Thumb
    sim::PureEngine::Ledger ledger;
    ledger.budget = row.budget;
    ASSERT_TRUE(engine.run(registers, ledger, 1));

    const uint32_t ran = registers[0];
    EXPECT_EQ(ledger.instructions, 4u * ran);
    EXPECT_EQ(ledger.memoryWrites, ran);
    uint32_t stored = 0;
    std::memcpy(&stored, sram.data(), sizeof stored);
    EXPECT_EQ(stored, ran - 1);
    if (row.budget > 8u * row.passes) {
        EXPECT_EQ(ran, row.passes);
        EXPECT_EQ(registers[15], kFlashBase + 8);  // at the BKPT
        EXPECT_EQ(ledger.cycles + ledger.budget, row.budget);
    } else {
        EXPECT_LT(ran, row.passes);
        EXPECT_LT(ledger.budget, 8u);  // no room for one more pass
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, SecondEngineLedger,
    ::testing::Values(StoreLoopCase{"OneStretch", 100, 1'000'000},
                      // Some 400,000 cycles: checkpoints on the way.
                      StoreLoopCase{"ManyCheckpoints", 100'000, 100'000'000},
                      StoreLoopCase{"BudgetSpentBetweenCheckpoints", 100'000, 200'003}),
    [](const ::testing::TestParamInfo<StoreLoopCase>& row) { return std::string(row.param.name); });

}  // namespace
