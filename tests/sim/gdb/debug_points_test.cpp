// Breakpoints and watchpoints with the Cortex-M3's comparators as limits:
// six FPB comparators for breakpoints in the code region (software or
// hardware alike, as a probe places them in flash), none for software
// breakpoints in SRAM and no hardware ones there; four DWT comparators, each
// for an aligned power-of-two range. Without limits, any number of any kind.
#include "sim/gdb/debug_points.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/board/board.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::gdb::DebugPoints;

constexpr uint32_t kFlash = 0x08000100;
constexpr uint32_t kSram = 0x20000100;

struct Step {
    enum class Op { Break, HardwareBreak, RemoveBreak, Watch, RemoveWatch };
    Op op;
    uint32_t address;
    uint32_t length;  // watchpoints
    bool done;
};

struct PointsCase {
    const char* name;
    DebugPoints::Limits limits;
    std::vector<Step> steps;
};

// `count` steps of one kind at consecutive addresses, each expected to
// succeed except the last when `lastRefused`.
std::vector<Step> series(Step::Op op, uint32_t first, unsigned count, bool lastRefused)
{
    std::vector<Step> steps;
    for (unsigned i = 0; i < count; i++) {
        steps.push_back(Step{op, first + 8 * i, 4, !(lastRefused && i + 1 == count)});
    }
    return steps;
}

class DebugPointsTest : public ::testing::TestWithParam<PointsCase> {};

TEST_P(DebugPointsTest, EachInsertAndRemoveSucceedsOnlyWhereTheUnitCouldDoIt)
{
    const PointsCase& c = GetParam();
    sim::Board board;
    DebugPoints points(board.cpu(), c.limits);
    for (size_t n = 0; n < c.steps.size(); n++) {
        const Step& s = c.steps[n];
        bool done = false;
        switch (s.op) {
        case Step::Op::Break: done = points.insertBreakpoint(s.address, false); break;
        case Step::Op::HardwareBreak: done = points.insertBreakpoint(s.address, true); break;
        case Step::Op::RemoveBreak: done = points.removeBreakpoint(s.address, false); break;
        case Step::Op::Watch: done = points.insertWatchpoint(s.address, s.length, sim::Cpu::WatchKind::Write); break;
        case Step::Op::RemoveWatch:
            done = points.removeWatchpoint(s.address, s.length, sim::Cpu::WatchKind::Write);
            break;
        }
        EXPECT_EQ(done, s.done) << "step " << n;
    }
}

// Everything it inserted leaves the core with it: the core has no
// watchpoint left to remove.
TEST(DebugPoints, RemoveAllTakesEveryWatchpointOutOfTheCore)
{
    sim::Board board;
    {
        DebugPoints points(board.cpu(), {});
        ASSERT_TRUE(points.insertWatchpoint(kSram, 4, sim::Cpu::WatchKind::Write));
        ASSERT_TRUE(points.insertWatchpoint(0x40005414, 2, sim::Cpu::WatchKind::Read));
        points.removeAll();
    }
    EXPECT_FALSE(board.cpu().setWatchpoint(kSram, 4, sim::Cpu::WatchKind::Write, false));
    EXPECT_FALSE(board.cpu().setWatchpoint(0x40005414, 2, sim::Cpu::WatchKind::Read, false));
}

using Op = Step::Op;

INSTANTIATE_TEST_SUITE_P(
    Limits, DebugPointsTest,
    ::testing::Values(
        PointsCase{"SixFpbComparatorsInFlash", {6, std::nullopt}, series(Op::HardwareBreak, kFlash, 7, true)},
        PointsCase{"SoftwareBreakpointsInFlashTakeComparatorsToo", {2, std::nullopt}, series(Op::Break, kFlash, 3, true)},
        PointsCase{"SoftwareBreakpointsInSramCostNothing",
                   {0, std::nullopt},
                   {Step{Op::Break, kSram, 0, true}, Step{Op::Break, kSram + 8, 0, true},
                    Step{Op::HardwareBreak, kSram, 0, false}}},
        PointsCase{"ARemovedBreakpointFreesItsComparator",
                   {1, std::nullopt},
                   {Step{Op::Break, kFlash, 0, true}, Step{Op::Break, kFlash + 8, 0, false},
                    Step{Op::RemoveBreak, kFlash, 0, true}, Step{Op::Break, kFlash + 8, 0, true}}},
        PointsCase{"AnyNumberOfBreakpointsWithoutLimits", {}, series(Op::HardwareBreak, kFlash, 40, false)},
        PointsCase{"FourDwtComparators", {std::nullopt, 4}, series(Op::Watch, kSram, 5, true)},
        PointsCase{"ARangeTheDwtCannotWatch",
                   {std::nullopt, 4},
                   {Step{Op::Watch, kSram + 2, 4, false}, Step{Op::Watch, kSram, 3, false},
                    Step{Op::Watch, kSram, 8, true}}},
        PointsCase{"AnyRangeWithoutLimits", {}, {Step{Op::Watch, kSram + 1, 3, true}}},
        PointsCase{"RemovingWhatWasNeverInserted",
                   {},
                   {Step{Op::RemoveBreak, kFlash, 0, false}, Step{Op::RemoveWatch, kSram, 4, false}}}),
    velquarin_model_test::CaseName());

}  // namespace
