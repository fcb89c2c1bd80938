// IT blocks as the architecture defines them (ARMv7-M A7.3.3): the image's
// it_case functions execute IT with each first condition and mask over four
// flag-setting ADDs; the expected registers and flags come from ITSTATE as
// the manual advances it, worked out here independently of the emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "tests/support/firmware_board.h"

namespace {

// ConditionPassed (ARMv7-M A7.3.1) for APSR.NZCV in bits 3:0.
bool conditionPasses(unsigned condition, unsigned nzcv)
{
    const bool n = (nzcv & 8) != 0;
    const bool z = (nzcv & 4) != 0;
    const bool c = (nzcv & 2) != 0;
    const bool v = (nzcv & 1) != 0;
    bool passes = true;
    switch (condition >> 1) {
    case 0: passes = z; break;
    case 1: passes = c; break;
    case 2: passes = n; break;
    case 3: passes = v; break;
    case 4: passes = c && !z; break;
    case 5: passes = n == v; break;
    case 6: passes = !z && n == v; break;
    default: return true;
    }
    return (condition & 1) != 0 ? !passes : passes;
}

// What it_case_<firstcond>_<mask> returns: ITSTATE starts as firstcond:mask;
// each instruction of the block runs under ITSTATE<7:4>, then ITSTATE
// advances (cleared when bits 2:0 are 000, else bits 4:0 shift left). An
// ADD inside the block sets no flags; one after it sets them from a small
// positive sum: N, Z, C and V all clear.
uint32_t expected(unsigned firstcond, unsigned mask, unsigned nzcv)
{
    unsigned itstate = (firstcond << 4) | mask;
    uint32_t r4 = 0;
    unsigned flags = nzcv;
    for (unsigned i = 0; i < 4; i++) {
        if (itstate != 0) {
            if (conditionPasses(itstate >> 4, nzcv)) {
                r4 += 1u << i;
            }
            itstate = (itstate & 7) == 0 ? 0 : (itstate & 0xE0) | ((itstate << 1) & 0x1F);
        } else {
            r4 += 1u << i;
            flags = 0;
        }
    }
    return (flags << 28) | r4;
}

struct ItCase {
    unsigned firstcond;
    unsigned mask;
};

std::string caseName(const ItCase& c)
{
    static const char* const kConditions[] = {"Eq", "Ne", "Cs", "Cc", "Mi", "Pl", "Vs", "Vc",
                                              "Hi", "Ls", "Ge", "Lt", "Gt", "Le", "Al", "Nv"};
    const unsigned encoding = 0xBF00 | (c.firstcond << 4) | c.mask;
    char name[32];
    std::snprintf(name, sizeof name, "%sMask%u_0x%04X", kConditions[c.firstcond], c.mask, encoding);
    return name;
}

void PrintTo(const ItCase& c, std::ostream* out) { *out << caseName(c); }

// The image, run to main once for every test of a suite.
class ItImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        board_ = new sim::Board();
        ASSERT_TRUE(board_->load(velquarin_test::testImagePath("it_blocks")).isOk());
        ASSERT_EQ(board_->runUntil("main", sim::fromMilliseconds(10)).end, sim::Board::End::Breakpoint);
    }
    static void TearDownTestSuite()
    {
        delete board_;
        board_ = nullptr;
    }
    static sim::Board* board_;
};

sim::Board* ItImage::board_ = nullptr;

class ItBlock : public ItImage, public ::testing::WithParamInterface<ItCase> {};

constexpr uint32_t kZ = 1u << 30;

TEST_P(ItBlock, RunsEachInstructionUnderItsConditionForEveryFlagValue)
{
    const ItCase& c = GetParam();
    const std::string function = "it_case_" + std::to_string(c.firstcond) + "_" + std::to_string(c.mask);
    sim::Time firstDuration = 0;
    for (unsigned nzcv = 0; nzcv < 16; nzcv++) {
        const uint64_t instructionsBefore = board_->instructions();
        const sim::Time before = board_->now();
        const uint32_t got = velquarin_test::call(*board_, function, {nzcv << 28});
        EXPECT_EQ(got, expected(c.firstcond, c.mask, nzcv)) << function << " with NZCV " << nzcv;
        // An instruction that fails its condition is executed all the same
        // and takes its cycle: push, movs, msr, IT, four adds, mrs, and, orr, pop.
        EXPECT_EQ(board_->instructions() - instructionsBefore, 12u) << function << " with NZCV " << nzcv;
        const sim::Time duration = board_->now() - before;
        if (nzcv == 0) {
            firstDuration = duration;
        }
        EXPECT_EQ(duration, firstDuration) << function << " with NZCV " << nzcv;
    }
}

std::vector<ItCase> everyMask()
{
    std::vector<ItCase> cases;
    for (unsigned firstcond : {0u, 1u, 10u, 11u}) {
        for (unsigned mask = 1; mask < 16; mask++) {
            cases.push_back({firstcond, mask});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMask, ItBlock, ::testing::ValuesIn(everyMask()),
                         [](const ::testing::TestParamInfo<ItCase>& row) { return caseName(row.param); });

// The three encodings whose low byte reads like the 32-bit hints' WFE, WFI
// and SEV, as the chip runs them.
TEST_F(ItBlock, HintLikeEncodingsAreItInstructions)
{
    EXPECT_EQ(velquarin_test::call(*board_, "it_case_0_4", {0}), 12u) << "ITT EQ (0xBF04), Z clear: both skipped";
    EXPECT_EQ(velquarin_test::call(*board_, "it_case_0_2", {kZ}), 15u) << "ITTT EQ (0xBF02), Z set: all three run";
    EXPECT_EQ(velquarin_test::call(*board_, "it_case_0_3", {kZ}), kZ | 7u) << "ITTTE EQ (0xBF03), Z set: the E skipped";
}

// An instruction that fails its condition takes one cycle, whatever it
// would take to run: a load that runs takes two, the one that fails in
// its place one. The flags the block reads may be set inside it.
struct MixedCostCase {
    const char* name;
    const char* function;
    std::vector<uint32_t> loadRuns;   // arguments under which the load runs...
    std::vector<uint32_t> loadFails;  // ... and fails, the other instruction running instead
    uint64_t instructions;            // push, msr, IT, the block, pop: every one counts
};

class ItBlockCost : public ItImage, public ::testing::WithParamInterface<MixedCostCase> {};

TEST_P(ItBlockCost, FailedInstructionTakesOneCycle)
{
    const MixedCostCase& c = GetParam();
    const auto cyclesOf = [&](const std::vector<uint32_t>& args) {
        const uint64_t before = board_->cycles();
        const uint64_t instructionsBefore = board_->instructions();
        velquarin_test::call(*board_, c.function, args);
        EXPECT_EQ(board_->instructions() - instructionsBefore, c.instructions);
        return board_->cycles() - before;
    };
    EXPECT_EQ(cyclesOf(c.loadRuns), cyclesOf(c.loadFails) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ItBlockCost,
    ::testing::Values(MixedCostCase{"LoadFirst", "it_load_first", {kZ}, {0}, 6},
                      MixedCostCase{"LoadLast", "it_load_last", {0}, {kZ}, 6},
                      MixedCostCase{"FlagsSetInside", "it_flags", {kZ, 1, 1}, {kZ, 1, 2}, 7}),
    [](const ::testing::TestParamInfo<MixedCostCase>& row) { return std::string(row.param.name); });

// A polling loop with ITTT EQ (0xBF02) in it is an idle loop: skipped
// whole, it ends at the same instruction and time as run pass by pass.
TEST(ItBlockLoop, SkippedOrRunPassByPassEndsAlike)
{
    std::vector<sim::Board::Outcome> outcomes;
    std::vector<std::string> consoles;
    for (bool skipping : {true, false}) {
        sim::Board board;
        ASSERT_TRUE(board.load(velquarin_test::testImagePath("it_blocks")).isOk());
        board.cpu().setIdleSkipping(skipping);
        outcomes.push_back(board.runToPark(sim::fromSeconds(1)));
        consoles.push_back(board.console());
    }
    EXPECT_EQ(outcomes[0].end, sim::Board::End::Parked) << outcomes[0].message;
    EXPECT_EQ(consoles[0], "it loop: 3 updates\n");
    EXPECT_EQ(consoles[1], consoles[0]);
    EXPECT_EQ(outcomes[1].time, outcomes[0].time);
    EXPECT_EQ(outcomes[1].instructions, outcomes[0].instructions);
    // The first update comes at once (PSC takes effect at it), two 5 ms periods follow.
    EXPECT_GT(outcomes[0].time, sim::fromMilliseconds(10));
}

}  // namespace
