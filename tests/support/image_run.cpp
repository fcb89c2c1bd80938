/*
 * Packs a finished run with its waveform as VCD text and compares two such runs, the waveforms
 * through firstDifference(), so that a mismatch there prints one line rather than two whole
 * waveforms.
 */
#include "tests/support/image_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "sim/board/vcd_writer.h"

namespace velquarin_test {

ImageRun finishedRun(std::unique_ptr<sim::Board> board, sim::Board::Outcome outcome)
{
    std::ostringstream vcd;
    // Has to come before the return, which moves the board and the outcome away.
    sim::writeVcd(vcd, board->signals(), outcome.time);
    return ImageRun{std::move(board), std::move(outcome), vcd.str()};
}

std::string firstDifference(const std::string& a, const std::string& b)
{
    std::istringstream left(a);
    std::istringstream right(b);
    std::string l;
    std::string r;
    for (unsigned line = 1;; line++) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) {
            return "";
        }
        if (moreLeft != moreRight || l != r) {
            return "line " + std::to_string(line) + ": " + (moreLeft ? l : "(end)") + " vs " + (moreRight ? r : "(end)");
        }
    }
}

void expectSameRun(const ImageRun& run, const ImageRun& reference)
{
    EXPECT_EQ(run.outcome.end, reference.outcome.end) << run.outcome.message;
    EXPECT_EQ(run.outcome.message, reference.outcome.message);
    EXPECT_EQ(run.outcome.time, reference.outcome.time);
    EXPECT_EQ(run.outcome.instructions, reference.outcome.instructions);
    EXPECT_EQ(run.outcome.cycles, reference.outcome.cycles);
    EXPECT_EQ(run.board->console(), reference.board->console());
    EXPECT_EQ(firstDifference(run.waveform, reference.waveform), "");
}

}  // namespace velquarin_test
