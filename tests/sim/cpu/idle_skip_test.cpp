// Polling passes are skipped up to the next event; after an event that
// changed nothing the loop reads (a USART bit going out while the loop waits
// for TXE, a PWM edge while it waits for a timer), at once. Running every
// pass instead gives the same run, to the instruction, the cycle, the board
// time and the waveform: on images that poll flags set by peripherals, by
// DMA, by interrupts, memory DMA fills, wait in WFI and WFE, and on one whose loop reads a pin
// that pulses for less than a pass (a pass that caught the pulse is shorter
// from then on, and must not be taken for the idle pass before it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pin_option.h"
#include "tests/support/firmware_board.h"
#include "tests/support/image_run.h"

namespace {

using sim::Board;
using velquarin_test::ImageRun;

struct SkipCase {
    const char* image;
    sim::Time limit;
    std::vector<std::string> pins;  // --pin values
    // Whether events that change nothing the loop reads come while it polls.
    bool quietEvents;
};

std::ostream& operator<<(std::ostream& out, const SkipCase& row) { return out << row.image; }

ImageRun runImage(const SkipCase& row, bool skipping)
{
    auto board = std::make_unique<Board>();
    EXPECT_TRUE(board->load(velquarin_test::testImagePath(row.image)).isOk()) << row.image;
    for (const std::string& text : row.pins) {
        const sim::StatusOr<sim::PinSchedule> schedule = sim::parsePinSchedule(text);
        EXPECT_TRUE(schedule.isOk() && board->schedulePinLevels(schedule.value()).isOk()) << text;
    }
    board->cpu().setIdleSkipping(skipping);
    const Board::Outcome outcome = board->runToPark(row.limit);
    return velquarin_test::finishedRun(std::move(board), outcome);
}

class IdleSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(IdleSkipping, SkipsOnlyPassesThatRunningThemWouldRepeat)
{
    const SkipCase& row = GetParam();
    const ImageRun full = runImage(row, false);
    const ImageRun skipped = runImage(row, true);
    velquarin_test::expectSameRun(skipped, full);
    EXPECT_EQ(full.board->cpu().skipsAfterQuietEvents(), 0u);
    if (row.quietEvents) {
        EXPECT_GT(skipped.board->cpu().skipsAfterQuietEvents(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, IdleSkipping,
    ::testing::Values(
        // PWM edges while the loop waits for TIM3; some pass catches a pulse.
        SkipCase{"pulse_catch", sim::fromSeconds(1), {}, true},
        // USART2 polled for TXE and TC; USART3 from its interrupts.
        SkipCase{"serial_ports", sim::fromSeconds(1), {}, true},
        // DMA feeding two USARTs, its flags and a handler's flag polled.
        SkipCase{"usart_dma", sim::fromSeconds(1), {}, true},
        SkipCase{"dma_memory_copy", sim::fromSeconds(1), {}, false},
        // The loop polls SRAM that a timer's DMA requests fill, a word at a time.
        SkipCase{"dma_log_poll", sim::fromSeconds(1), {}, false},
        SkipCase{"i2c2_probe", sim::fromSeconds(1), {}, true},
        SkipCase{"timer_dma", sim::fromSeconds(1), {}, false},
        SkipCase{"three_timers", sim::fromSeconds(1), {}, false},
        SkipCase{"systick_delay", sim::fromSeconds(1), {}, false},
        SkipCase{"dwt_delay", sim::fromSeconds(1), {}, false},
        SkipCase{"wfi_tim2", sim::fromSeconds(1), {}, false},
        SkipCase{"sleep_events", sim::fromSeconds(1), {}, false},
        SkipCase{"pwm_led", sim::fromSeconds(1), {}, false},
        SkipCase{"remap_usart", sim::fromSeconds(1), {}, true},
        // Edges from outside on four pins: each one is a change the loop may read.
        SkipCase{"exti_pins",
                 sim::fromSeconds(1),
                 {"PA0=1@5,0@6,1@7,0@8,1@9", "PA5=1@10,0@11", "PB12=1@12,0@13", "PB1=1@14,0@30"},
                 false}),
    [](const ::testing::TestParamInfo<SkipCase>& row) { return std::string(row.param.image); });

}  // namespace
