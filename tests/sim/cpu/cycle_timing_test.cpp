// The core's cycles as firmware measures them: the cycle_timing image times
// known sequences with DWT CYCCNT (one with SysTick) and prints the cycles;
// each row gives what the documents make of the sequence. P, the pipeline
// refill of a taken branch, is a fetch from the target: 1 cycle plus the
// flash's wait states L (RM0008: a 64-bit line read takes L wait states; the
// TRM's P runs from 1 to 3, taken as 1 at zero wait states).
//
// The busy_wait_blinker image toggles the LED after a delay loop counted as
// three cycles a pass; the loop (NOP 1, SUBS 1, BNE taken 1 + P) takes at
// least four cycles on the chip and at most the TRM's worst refill plus the
// wait states, so each toggle comes within that band of board time.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "tests/support/firmware_board.h"

namespace {

using sim::Board;
using sim::Time;

struct TimedSequence {
    const char* name;
    unsigned cycles;
    const char* reckoning;
};

std::ostream& operator<<(std::ostream& out, const TimedSequence& row) { return out << row.name; }

// name -> cycles, from the image's "name cycles" lines.
std::map<std::string, unsigned> measuredCycles()
{
    Board board;
    const sim::Status loaded = board.load(velquarin_test::testImagePath("cycle_timing"));
    EXPECT_TRUE(loaded.isOk()) << loaded.message();
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    EXPECT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    std::map<std::string, unsigned> measured;
    std::istringstream lines(board.console());
    std::string name;
    unsigned cycles = 0;
    while (lines >> name >> cycles) {
        measured[name] = cycles;
    }
    return measured;
}

const std::map<std::string, unsigned>& measured()
{
    static const std::map<std::string, unsigned> cycles = measuredCycles();
    return cycles;
}

class CycleTiming : public ::testing::TestWithParam<TimedSequence> {};

TEST_P(CycleTiming, MeasuresTheCyclesTheDocumentsGive)
{
    const auto found = measured().find(GetParam().name);
    ASSERT_NE(found, measured().end()) << "not printed";
    EXPECT_EQ(found->second, GetParam().cycles) << GetParam().reckoning;
}

// The loop: MOVS, then ten passes of NOP, SUBS, BNE, the branch taken nine
// times; 1 + 10 x 3 + 9 x P. Without the prefetch buffer the line after the
// loop (the return) waits L once more.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CycleTiming,
    ::testing::Values(
        TimedSequence{"loop_flash_ws0_prefetch", 40, "1 + 30 + 9 x (1 + 0)"},
        TimedSequence{"loop_flash_ws1_prefetch", 49, "1 + 30 + 9 x (1 + 1): sequential fetches prefetched"},
        TimedSequence{"loop_flash_ws2_prefetch", 58, "1 + 30 + 9 x (1 + 2)"},
        TimedSequence{"loop_flash_ws0_direct", 40, "no wait states: the buffer changes nothing"},
        TimedSequence{"loop_flash_ws1_direct", 50, "1 + 30 + 9 x (1 + 1) + 1: the return's line waits"},
        TimedSequence{"loop_flash_ws2_direct", 60, "1 + 30 + 9 x (1 + 2) + 2"},
        TimedSequence{"loop_sram_ws2_prefetch", 40, "SRAM has no wait states: 1 + 30 + 9 x 1"},
        TimedSequence{"loop_flash_systick", 40, "SysTick on HCLK counts the same cycles as CYCCNT"},
        TimedSequence{"branch_taken", 3, "CMP 1, BEQ taken 1 + P (P = 1)"},
        TimedSequence{"branch_not_taken", 2, "CMP 1, BNE not taken 1"},
        TimedSequence{"load_store", 3, "LDR 2, STR [Rn, #imm] 1 (the write buffer)"},
        TimedSequence{"load_load", 3, "LDR 2, LDR pipelined after it 1"},
        TimedSequence{"load_address", 4, "LDR 2, LDR 2: its address is the first one's result"},
        TimedSequence{"store_load", 3, "STR 1, LDR 2: nothing pipelines after a store"},
        TimedSequence{"interrupt", 25, "entry 12, the handler's BX LR 1, return 12"},
        TimedSequence{"interrupt_ws2", 29, "entry 12 + 2 (the vector read), BX LR 1, return 12 + 2 (the refetch)"},
        TimedSequence{"tail_chain", 32, "entry 12, BX LR 1, tail-chain 6, BX LR 1, return 12"},
        TimedSequence{"late_arrival", 7,
                      "TIM2 late into PendSV's entry: one entry for both (no second 12 in, none out); "
                      "PendSV tail-chained after it, 6 + BX LR 1"},
        TimedSequence{"late_arrival_late_in_entry", 9,
                      "TIM2 pends 8 cycles into the entry: its vector fetch and refill (6) end 2 past the "
                      "entry's 12; then 6 + 1 as above"}),
    [](const ::testing::TestParamInfo<TimedSequence>& row) { return std::string(row.param.name); });

struct BlinkBand {
    const char* name;
    size_t firstToggle;  // the LED's changes of the band: this one and the next three
    Time shortest;       // four cycles a pass: NOP 1, SUBS 1, BNE 1 + P with P = 1, no wait
    Time longest;        // the TRM's worst refill (3) plus the wait states of the refetch
};

std::ostream& operator<<(std::ostream& out, const BlinkBand& band) { return out << band.name; }

class BusyWaitBlinker : public ::testing::TestWithParam<BlinkBand> {};

TEST_P(BusyWaitBlinker, TogglesWithinTheBandTheDocumentsAllow)
{
    Board board;
    std::vector<Time> toggles;
    board.onSignalChange([&](const sim::SignalTrace::Change& change) {
        if (change.signal == sim::SignalTrace::Led) {
            toggles.push_back(change.time);
        }
    });
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("busy_wait_blinker")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(5));
    EXPECT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    const BlinkBand& band = GetParam();
    ASSERT_GE(toggles.size(), band.firstToggle + 4);
    for (size_t i = band.firstToggle; i + 1 < band.firstToggle + 4; i++) {
        const Time interval = toggles[i + 1] - toggles[i];
        EXPECT_GE(interval, band.shortest) << "toggle " << i;
        EXPECT_LE(interval, band.longest) << "toggle " << i;
    }
}

// The LED lights as PC13 becomes an output (low); the toggles follow.
// 800,000 passes at 8 MHz: 4 to 6 cycles a pass. 792,000 passes at 72 MHz
// with two wait states: 4 to 1 + 1 + 1 + 3 + 2 = 8 cycles a pass.
INSTANTIATE_TEST_SUITE_P(Clocks, BusyWaitBlinker,
                         ::testing::Values(BlinkBand{"hsi_8mhz", 1, sim::fromMilliseconds(400),
                                                     sim::fromMilliseconds(601)},
                                           BlinkBand{"pll_72mhz_two_wait_states", 5, sim::fromMilliseconds(44),
                                                     sim::fromMilliseconds(89)}),
                         [](const ::testing::TestParamInfo<BlinkBand>& row) { return std::string(row.param.name); });

}  // namespace
