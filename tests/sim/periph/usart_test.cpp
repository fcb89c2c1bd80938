// USART1's transmitter driven through its registers with no firmware: bit
// time from BRR and PCLK2, TXE and TC against the frame on PA9, the idle
// frame that enabling the transmitter sends, and the interrupt line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/board/board.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::fromMilliseconds;
using sim::Time;
using velquarin_model_test::advanceUntil;
using velquarin_model_test::Edge;
using velquarin_model_test::edgesOf;

constexpr uint32_t SR = 0x00;
constexpr uint32_t DR = 0x04;
constexpr uint32_t BRR = 0x08;
constexpr uint32_t CR1 = 0x0C;

constexpr uint32_t RXNE = 1u << 5;
constexpr uint32_t TC = 1u << 6;
constexpr uint32_t TXE = 1u << 7;

constexpr uint32_t TE = 1u << 3;
constexpr uint32_t RXNEIE = 1u << 5;
constexpr uint32_t TCIE = 1u << 6;
constexpr uint32_t TXEIE = 1u << 7;
constexpr uint32_t UE = 1u << 13;

constexpr uint32_t RCC_CFGR = 0x04;
constexpr uint32_t kPpre2Shift = 11;

constexpr uint32_t kBrr256kBaudAt8MHz = 0x1F;  // 31 PCLK2 cycles per bit
constexpr Time kPclk2Period = sim::periodOfHz(8'000'000);
constexpr Time kBit = kBrr256kBaudAt8MHz * kPclk2Period;
constexpr Time kFrame = 10 * kBit;  // start, 8 data bits, stop
constexpr unsigned kIrqUsart1 = sim::Nvic::FirstIrq + sim::stm32f103::irq::USART1;

// A board with no firmware: PA9 alternate-function push-pull, USART1 at
// 256 kBd from PCLK2 = 8 MHz (the reset clocks), enabled but not yet
// transmitting.
class UsartRig {
public:
    UsartRig()
    {
        board_.gpio('A').busWrite(0x04, 4, 0x444444B4);  // CRH: PA9 nibble 0xB
        write(BRR, kBrr256kBaudAt8MHz);
        write(CR1, UE);
    }

    sim::Board& board() { return board_; }
    sim::Usart& usart() { return board_.usart1(); }
    Time now() { return board_.scheduler().now(); }
    void runFor(Time duration) { board_.scheduler().runUntil(now() + duration); }
    uint32_t read(uint32_t offset) { return usart().busRead(offset, 2); }
    void write(uint32_t offset, uint32_t value) { usart().busWrite(offset, 2, value); }
    uint32_t sr() { return usart().peek(SR); }

    std::optional<Time> waitFor(uint32_t flags, Time limit = sim::fromMilliseconds(10))
    {
        return advanceUntil(board_.scheduler(), now() + limit, [&] { return (sr() & flags) == flags; });
    }

    // TE set and its idle frame sent.
    void enableTransmitter()
    {
        write(CR1, UE | TE);
        runFor(kFrame);
        ASSERT_EQ(sr(), TXE | TC);
    }

    std::vector<Edge> txEdges(Time from) { return edgesOf(board_.signals(), sim::SignalTrace::Tx, from); }

private:
    sim::Board board_;
};

// The TX line of one 8N1 frame sent from `start`, as changes only.
std::vector<Edge> frameEdges(uint8_t byte, Time start, Time bit)
{
    std::vector<Edge> edges;
    bool level = true;
    const auto at = [&](Time t, bool next) {
        if (next != level) {
            edges.push_back({t, next});
            level = next;
        }
    };
    at(start, false);
    for (int i = 0; i < 8; i++) {
        at(start + (i + 1) * bit, ((byte >> i) & 1) != 0);
    }
    at(start + 9 * bit, true);
    return edges;
}

// TC is set by hardware only at the end of a frame with data, and cleared by
// software (RM0008 USART_SR): the idle frame leaves it as it was.
TEST(UsartTransmitter, SettingTeSendsOneIdleFrameWithTheLineHigh)
{
    UsartRig u;
    EXPECT_EQ(u.sr(), TXE | TC) << "reset value";
    u.write(CR1, UE | TE);
    EXPECT_TRUE(u.usart().transmitting());
    EXPECT_EQ(u.sr(), TXE | TC);
    u.runFor(kFrame);
    EXPECT_FALSE(u.usart().transmitting());
    EXPECT_EQ(u.sr(), TXE | TC);
    EXPECT_TRUE(u.txEdges(0).empty());
    EXPECT_TRUE(u.board().console().empty());
}

TEST(UsartTransmitter, ByteWrittenDuringTheIdleFrameWaitsInDr)
{
    UsartRig u;
    const Time enabled = u.now();
    u.write(CR1, UE | TE);
    u.runFor(kBit);
    u.read(SR);
    u.write(DR, 'A');
    EXPECT_EQ(u.sr(), 0u);
    EXPECT_EQ(u.waitFor(TXE), enabled + kFrame);
    EXPECT_EQ(u.waitFor(TC), enabled + 2 * kFrame);
    EXPECT_EQ(u.txEdges(0), frameEdges('A', enabled + kFrame, kBit));
}

class UsartFrameTest : public ::testing::TestWithParam<uint8_t> {};

// Start bit, eight data bits LSB first, stop bit, each one bit time; TC once
// the stop bit has left.
TEST_P(UsartFrameTest, FrameLeavesOnTxBitByBitAndThenSetsTc)
{
    const uint8_t byte = GetParam();
    UsartRig u;
    u.enableTransmitter();
    const Time written = u.now();
    u.read(SR);
    u.write(DR, byte);
    EXPECT_EQ(u.sr(), TXE) << "straight into the idle shift register";
    EXPECT_EQ(u.waitFor(TC), written + kFrame);
    EXPECT_EQ(u.txEdges(written), frameEdges(byte, written, kBit));
    EXPECT_EQ(u.board().console(), std::string(1, static_cast<char>(byte)));
}

INSTANTIATE_TEST_SUITE_P(Bytes, UsartFrameTest, ::testing::Values(0x00, 0x55, 0xA5, 0x80, 0xFF),
                         [](const ::testing::TestParamInfo<uint8_t>& p) {
                             const char* digits = "0123456789ABCDEF";
                             return std::string("Byte") + digits[p.param >> 4] + digits[p.param & 0xF];
                         });

struct BitTimeCase {
    const char* name;
    uint32_t ppre2;  // APB2 divider field
    uint32_t brr;
    Time bit;
};

void PrintTo(const BitTimeCase& c, std::ostream* out) { *out << c.name; }

class UsartBitTimeTest : public ::testing::TestWithParam<BitTimeCase> {};

TEST_P(UsartBitTimeTest, BitLastsBrrCyclesOfPclk2)
{
    const BitTimeCase& c = GetParam();
    UsartRig u;
    u.board().rcc().busWrite(RCC_CFGR, 4, c.ppre2 << kPpre2Shift);
    u.write(BRR, c.brr);
    u.write(CR1, UE | TE);
    u.runFor(10 * c.bit);  // the idle frame
    const Time written = u.now();
    u.read(SR);
    u.write(DR, 0xFF);
    EXPECT_EQ(u.waitFor(TC), written + 10 * c.bit);
    EXPECT_EQ(u.txEdges(written), (std::vector<Edge>{{written, false}, {written + c.bit, true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, UsartBitTimeTest,
    ::testing::Values(BitTimeCase{"Brr31At8MHz", 0, 0x1F, 31 * kPclk2Period},
                      BitTimeCase{"Brr833At8MHz", 0, 0x341, 833 * kPclk2Period},
                      BitTimeCase{"Brr31AtApb2Div2", 4, 0x1F, 31 * 2 * kPclk2Period},
                      BitTimeCase{"Brr16AtApb2Div16", 7, 0x10, 16 * 16 * kPclk2Period}),
    velquarin_model_test::CaseName());

TEST(UsartTransmitter, TxeFallsOnADrWriteAndRisesWhenDrMovesIntoTheShiftRegister)
{
    UsartRig u;
    u.enableTransmitter();
    const Time first = u.now();
    u.read(SR);
    u.write(DR, 'A');
    u.runFor(kBit);
    u.write(DR, 'B');
    EXPECT_EQ(u.sr(), 0u);

    EXPECT_EQ(u.waitFor(TXE), first + kFrame);
    EXPECT_EQ(u.sr(), TXE) << "no TC while a byte follows";
    EXPECT_EQ(u.waitFor(TC), first + 2 * kFrame);
    std::vector<Edge> expected = frameEdges('A', first, kBit);
    for (const Edge& edge : frameEdges('B', first + kFrame, kBit)) {
        expected.push_back(edge);
    }
    EXPECT_EQ(u.txEdges(first), expected);
    EXPECT_EQ(u.board().console(), "AB");
}

TEST(UsartTransmitter, SrReadThenDrWriteClearsTc)
{
    UsartRig u;
    u.enableTransmitter();
    EXPECT_EQ(u.read(SR), TXE | TC);
    u.write(DR, 'A');
    EXPECT_EQ(u.sr(), TXE);
}

TEST(UsartTransmitter, TcIsClearedByWritingZeroAndKeptByWritingOne)
{
    UsartRig u;
    u.enableTransmitter();
    u.write(SR, 0xFFFF);
    EXPECT_EQ(u.sr(), TXE | TC);
    u.write(SR, ~TC & 0xFFFF);
    EXPECT_EQ(u.sr(), TXE);
}

TEST(UsartTransmitter, ClearingUeStopsTheFrameWithTheLineHigh)
{
    UsartRig u;
    u.enableTransmitter();
    const Time written = u.now();
    u.read(SR);
    u.write(DR, 0x00);
    u.runFor(3 * kBit);
    u.write(CR1, TE);
    u.runFor(kFrame);
    EXPECT_EQ(u.txEdges(written), (std::vector<Edge>{{written, false}, {written + 3 * kBit, true}}));
    EXPECT_TRUE(u.board().console().empty());
}

struct LineCase {
    const char* name;
    uint32_t sr;
    uint32_t enables;
    bool level;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class UsartInterruptLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(UsartInterruptLineTest, LineIsAFunctionOfFlagsAndEnables)
{
    const LineCase& c = GetParam();
    sim::Board board;
    board.usart1().poke(SR, c.sr);
    board.usart1().busWrite(CR1, 2, c.enables);
    EXPECT_EQ(board.usart1().interrupt().level(), c.level);
    EXPECT_EQ(board.nvic().pending(kIrqUsart1), c.level);
}

INSTANTIATE_TEST_SUITE_P(Table, UsartInterruptLineTest,
                         ::testing::Values(LineCase{"TxeWithTxeie", TXE, TXEIE, true},
                                           LineCase{"TxeWithTcieAlone", TXE, TCIE, false},
                                           LineCase{"TcWithTcie", TC, TCIE, true},
                                           LineCase{"TcWithTxeieAlone", TC, TXEIE, false},
                                           LineCase{"RxneWithRxneie", RXNE, RXNEIE, true},
                                           LineCase{"FlagsWithoutEnables", TXE | TC | RXNE, 0, false}),
                         velquarin_model_test::CaseName());

TEST(UsartInterruptLine, TxeieRequestsWhileDrIsEmptyAndDropsWhileItIsFull)
{
    UsartRig u;
    u.enableTransmitter();
    u.write(CR1, UE | TE | TXEIE);
    EXPECT_TRUE(u.usart().interrupt().level());
    u.read(SR);
    u.write(DR, 'A');
    u.write(DR, 'B');
    EXPECT_FALSE(u.usart().interrupt().level());
    ASSERT_TRUE(u.waitFor(TXE));
    EXPECT_TRUE(u.usart().interrupt().level());
}

// Every USART of the chip's table, driven through its registers on the
// board: its bit time counts the clock of its own bus (APB2 for USART1, APB1
// for USART2 and USART3, divided differently here), its frame leaves on its
// own TX pin, and TXE with TXEIE pends its own NVIC line.
struct InstanceCase {
    const char* name;
    uint32_t apbEnableOffset;  // RCC_APB2ENR or RCC_APB1ENR
    unsigned enableBit;
    char port;
    uint32_t configOffset;  // the GPIO port's CRL or CRH
    unsigned configShift;   // the TX pin's nibble
    const char* wire;       // the TX pin's wire in the trace; "TX" is the board's console wire
    unsigned irq;
    Time pclkPeriod;        // with APB1 divided by 4 and APB2 by 2 from the 8 MHz HSI
};

void PrintTo(const InstanceCase& c, std::ostream* out) { *out << c.name; }

class UsartInstanceTest : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(UsartInstanceTest, CountsItsOwnBusClockSendsOnItsOwnPinAndRaisesItsOwnLine)
{
    const InstanceCase& c = GetParam();
    namespace stm32 = sim::stm32f103;
    sim::Board board;
    auto& usart = board.chip().model<sim::Usart>(c.name);
    board.rcc().busWrite(RCC_CFGR, 4, (5u << 8) | (4u << kPpre2Shift));  // PPRE1 /4, PPRE2 /2
    board.rcc().busWrite(0x18, 4, board.rcc().busRead(0x18, 4) | 0x1Du);     // AFIO, GPIOA-C
    board.rcc().busWrite(c.apbEnableOffset, 4, board.rcc().busRead(c.apbEnableOffset, 4) | (1u << c.enableBit));
    sim::GpioPort& port = board.gpio(c.port);
    port.busWrite(c.configOffset, 4, (port.peek(c.configOffset) & ~(0xFu << c.configShift)) | (0xBu << c.configShift));
    usart.busWrite(BRR, 2, kBrr256kBaudAt8MHz);
    usart.busWrite(CR1, 2, UE | TE);
    const Time bit = kBrr256kBaudAt8MHz * c.pclkPeriod;
    EXPECT_EQ(usart.bitTime(), bit);
    board.scheduler().runUntil(board.scheduler().now() + 10 * bit);  // the idle frame

    const Time written = board.scheduler().now();
    usart.busRead(SR, 2);
    usart.busWrite(DR, 2, 0x35);
    const std::optional<Time> tc = advanceUntil(board.scheduler(), written + fromMilliseconds(10),
                                                [&] { return (usart.peek(SR) & TC) != 0; });
    EXPECT_EQ(tc, written + 10 * bit);
    const std::optional<sim::SignalTrace::Signal> wire = velquarin_model_test::signalNamed(board.signals(), c.wire);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(edgesOf(board.signals(), *wire, written), frameEdges(0x35, written, bit));

    const unsigned exception = sim::Nvic::FirstIrq + c.irq;
    EXPECT_FALSE(board.nvic().pending(exception));
    usart.busWrite(CR1, 2, UE | TE | TXEIE);
    EXPECT_TRUE(board.nvic().pending(exception));
    EXPECT_EQ(stm32::block(c.name).irqs, std::vector<unsigned>{c.irq});
}

INSTANTIATE_TEST_SUITE_P(
    Instances, UsartInstanceTest,
    ::testing::Values(InstanceCase{"USART1", 0x18, 14, 'A', 0x04, 4, "TX", sim::stm32f103::irq::USART1, 2 * kPclk2Period},
                      InstanceCase{"USART2", 0x1C, 17, 'A', 0x00, 8, "PA2", sim::stm32f103::irq::USART2, 4 * kPclk2Period},
                      InstanceCase{"USART3", 0x1C, 18, 'B', 0x04, 8, "PB10", sim::stm32f103::irq::USART3,
                                   4 * kPclk2Period}),
    velquarin_model_test::CaseName());

}  // namespace
