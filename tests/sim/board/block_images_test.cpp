// The images of tests/images/ that use the chip's further blocks as ordinary
// firmware does (USART2 and USART3, DMA1, I2C2), booted whole on the board:
// what they print on the console, and what left on the pins, read back from
// the trace as a receiver or a logic analyser would.
#include <gtest/gtest.h>

#include <string>

#include "sim/board/board.h"
#include "sim/periph/usart.h"
#include "tests/sim/model_rig.h"
#include "tests/support/firmware_board.h"

namespace {

using sim::Board;

struct BootedImage {
    explicit BootedImage(const std::string& name) : loaded(board.load(velquarin_test::testImagePath(name)))
    {
        if (loaded.isOk()) {
            outcome = board.runToPark(sim::fromSeconds(1));
        }
    }
    Board board;
    sim::Status loaded;
    Board::Outcome outcome{Board::End::Fault, "not loaded"};
};

// The 8N1 frames on a pin's wire, at the bit time its USART runs at now.
std::string framesOn(Board& board, const char* wire, const char* usart)
{
    const std::optional<sim::SignalTrace::Signal> signal = velquarin_model_test::signalNamed(board.signals(), wire);
    if (!signal) {
        return "(no wire " + std::string(wire) + ")";
    }
    return velquarin_model_test::uartBytes(board.signals(), *signal, board.chip().model<sim::Usart>(usart).bitTime());
}

TEST(SerialPortsImage, SendsEachLineOnItsOwnPinAndReportsOnTheConsole)
{
    BootedImage run("serial_ports");
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    // 20 TXE interrupts, one per byte, then the TC interrupt.
    EXPECT_EQ(run.board.console(), "serial: usart2 sr 000000c0, usart3 20 bytes in 21 interrupts, sr 000000c0\n");
    EXPECT_EQ(framesOn(run.board, "PA2", "USART2"), "usart2 polled\n");
    EXPECT_EQ(framesOn(run.board, "PB10", "USART3"), "usart3 by interrupt\n");
    // At 114286 baud from PCLK1 = 4 MHz (BRR 35): one bit is 8.75 us.
    EXPECT_EQ(run.board.chip().model<sim::Usart>("USART2").bitTime(), sim::fromNanoseconds(8750));
}

}  // namespace
