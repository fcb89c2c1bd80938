// The images of tests/images/ that use the chip's further blocks as ordinary
// firmware does (USART2 and USART3, DMA1, I2C2), booted whole on the board:
// what they print on the console, and what left on the pins, read back from
// the trace as a receiver or a logic analyser would.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
std::string framesOn(Board& board, const std::string& wire, const char* usart)
{
    const std::optional<sim::SignalTrace::Signal> signal = velquarin_model_test::signalNamed(board.signals(), wire);
    if (!signal) {
        return "(no wire " + wire + ")";
    }
    return velquarin_model_test::uartBytes(board.signals(), *signal, board.chip().model<sim::Usart>(usart).bitTime());
}

struct SerialLine {
    const char* wire;
    const char* usart;
    const char* text;
};

struct BlockImageRun {
    const char* name;  // the image's
    const char* console;
    std::vector<SerialLine> lines;  // what left on other pins than the console's
};

void PrintTo(const BlockImageRun& run, std::ostream* out) { *out << run.name; }

class BlockImage : public ::testing::TestWithParam<BlockImageRun> {};

TEST_P(BlockImage, ParksHavingPrintedAndSentWhatTheChipWould)
{
    const BlockImageRun& c = GetParam();
    BootedImage run(c.name);
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_EQ(run.outcome.end, Board::End::Parked) << run.outcome.message;
    EXPECT_EQ(run.board.console(), c.console);
    for (const SerialLine& line : c.lines) {
        EXPECT_EQ(framesOn(run.board, line.wire, line.usart), line.text) << line.wire;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, BlockImage,
    ::testing::Values(
        // USART3: 20 TXE interrupts, one per byte, then the TC interrupt.
        BlockImageRun{"serial_ports",
                      "serial: usart2 sr 000000c0, usart3 20 bytes in 21 interrupts, sr 000000c0\n",
                      {{"PA2", "USART2", "usart2 polled\n"}, {"PB10", "USART3", "usart3 by interrupt\n"}}},
        // The handler reads CNDTR a few transfers after HTIF: the copy goes on
        // while the core enters the interrupt. Channel 5 ends with TEIF and
        // GIF, EN cleared, its count untouched.
        BlockImageRun{"dma_memory_copy",
                      "copy: 64 of 64 words, half at 37, 1 half and 1 full interrupt, cndtr 0\n"
                      "widen: 00000011 00000088\n"
                      "priority: channel 4 done with channel 3 still copying, then channel 3 done\n"
                      "error: isr 00090000, ccr5 00004ac0, cndtr5 4\n",
                      {}},
        // Nothing on I2C2's bus answers: SB by polling, then SB by the event
        // interrupt and AF by the error interrupt, each probe ended by a STOP.
        BlockImageRun{"i2c2_probe",
                      "i2c2 polled: address 0x68 not acknowledged\n"
                      "i2c2 interrupts: 1 event, 1 error, sr1 00000000 sr2 00000000\n",
                      {}},
        BlockImageRun{"usart_dma",
                      "usart dma: usart2 all bytes, then this line on channel 4\n",
                      {{"PA2", "USART2", "usart2 sent by dma\n"}}}),
    velquarin_model_test::CaseName());

// The probes went out on PB10/PB11, two STARTs (SDA falling while SCL is
// high), and the MPU-6050's bus on PB6/PB7 saw nothing.
TEST(I2c2ProbeImage, ProbesItsOwnBusAndLeavesTheDevicesBusAlone)
{
    BootedImage run("i2c2_probe");
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_TRUE(run.board.i2cRecords().empty());
    const sim::SignalTrace& trace = run.board.signals();
    const std::optional<sim::SignalTrace::Signal> scl = velquarin_model_test::signalNamed(trace, "PB10");
    const std::optional<sim::SignalTrace::Signal> sda = velquarin_model_test::signalNamed(trace, "PB11");
    ASSERT_TRUE(scl && sda);
    bool sclHigh = trace.initial(*scl);
    unsigned starts = 0;
    for (const sim::SignalTrace::Change& change : trace.changes()) {
        if (change.signal == *scl) {
            sclHigh = change.level;
        } else if (change.signal == *sda && !change.level && sclHigh) {
            starts++;
        }
    }
    EXPECT_EQ(starts, 2u);
}

// USART2 at 114286 baud from PCLK1 = 4 MHz (BRR 35): one bit is 8.75 us.
TEST(SerialPortsImage, Usart2CountsTheDividedApb1Clock)
{
    BootedImage run("serial_ports");
    ASSERT_TRUE(run.loaded.isOk()) << run.loaded.message();
    EXPECT_EQ(run.board.chip().model<sim::Usart>("USART2").bitTime(), sim::fromNanoseconds(8750));
}

}  // namespace
