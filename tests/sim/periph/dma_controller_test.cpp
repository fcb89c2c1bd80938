// DMA1 driven through its registers on a board without firmware: data moved
// over the system bus with each side's size and increment, CNDTR counting
// down one transfer time apart, the half and full transfer flags and each
// channel's NVIC line, circular reloads on a peripheral's requests, the
// arbiter's order, and the transfer error where nothing answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "sim/periph/dma_controller.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using velquarin_model_test::advanceUntil;

constexpr uint32_t ISR = 0x00;
constexpr uint32_t IFCR = 0x04;
uint32_t ccr(unsigned n) { return 0x08 + 20 * (n - 1); }
uint32_t cndtr(unsigned n) { return 0x0C + 20 * (n - 1); }
uint32_t cpar(unsigned n) { return 0x10 + 20 * (n - 1); }
uint32_t cmar(unsigned n) { return 0x14 + 20 * (n - 1); }

constexpr uint32_t EN = 1u << 0;
constexpr uint32_t TCIE = 1u << 1;
constexpr uint32_t HTIE = 1u << 2;
constexpr uint32_t TEIE = 1u << 3;
constexpr uint32_t DIR = 1u << 4;
constexpr uint32_t CIRC = 1u << 5;
constexpr uint32_t PINC = 1u << 6;
constexpr uint32_t MINC = 1u << 7;
constexpr uint32_t MEM2MEM = 1u << 14;
uint32_t psize(unsigned bits) { return (bits == 8 ? 0u : bits == 16 ? 1u : 2u) << 8; }
uint32_t msize(unsigned bits) { return (bits == 8 ? 0u : bits == 16 ? 1u : 2u) << 10; }
uint32_t pl(unsigned level) { return level << 12; }
uint32_t gif(unsigned n) { return 1u << (4 * (n - 1)); }
uint32_t tcif(unsigned n) { return 2u << (4 * (n - 1)); }
uint32_t htif(unsigned n) { return 4u << (4 * (n - 1)); }
uint32_t teif(unsigned n) { return 8u << (4 * (n - 1)); }

constexpr uint32_t kSource = 0x20001000;
constexpr uint32_t kDestination = 0x20002000;
// At the reset clocks: HCLK = HSI = 8 MHz.
constexpr Time kTransfer = sim::DmaController::kCyclesPerTransfer * sim::periodOfHz(8'000'000);

class DmaRig {
public:
    DmaRig()
    {
        board_.rcc().busWrite(0x14, 4, board_.rcc().busRead(0x14, 4) | 1u);  // AHBENR: DMA1EN
    }
    sim::Board& board() { return board_; }
    sim::DmaController& dma() { return board_.chip().model<sim::DmaController>("DMA1"); }
    Time now() { return board_.scheduler().now(); }
    void runFor(Time duration) { board_.scheduler().runUntil(now() + duration); }
    uint32_t read(uint32_t offset) { return dma().busRead(offset, 4); }
    void write(uint32_t offset, uint32_t value) { dma().busWrite(offset, 4, value); }

    void program(unsigned n, uint32_t peripheral, uint32_t memory, uint32_t count, uint32_t control)
    {
        write(ccr(n), 0);
        write(cpar(n), peripheral);
        write(cmar(n), memory);
        write(cndtr(n), count);
        write(ccr(n), control | EN);
    }
    std::optional<Time> waitFor(uint32_t isrBits, Time limit = sim::fromMilliseconds(1))
    {
        return advanceUntil(board_.scheduler(), now() + limit, [&] { return (read(ISR) & isrBits) == isrBits; });
    }
    void fill(uint32_t address, const std::vector<uint8_t>& bytes) { board_.writeBytes(address, bytes); }

private:
    sim::Board board_;
};

// ---------------------------------------------------------------------------
// Sizes and increments

struct SizeCase {
    const char* name;
    unsigned peripheralBits;
    unsigned memoryBits;
    uint32_t control;  // DIR, PINC, MINC
    std::vector<uint8_t> destination;  // the first 8 bytes after two transfers
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class DmaSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Memory to memory from kSource (the peripheral side, DIR = 0) or from
// kDestination's twin (DIR = 1), two transfers: the read takes the source's
// size, the write the destination's, truncated or zero-extended.
TEST_P(DmaSizeTest, EachSideAccessesWithItsOwnSizeAndStep)
{
    const SizeCase& c = GetParam();
    DmaRig rig;
    rig.fill(kSource, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    rig.fill(kDestination, std::vector<uint8_t>(8, 0xEE));
    const bool fromMemory = (c.control & DIR) != 0;
    rig.program(1, fromMemory ? kDestination : kSource, fromMemory ? kSource : kDestination, 2,
                MEM2MEM | c.control | psize(c.peripheralBits) | msize(c.memoryBits));
    ASSERT_TRUE(rig.waitFor(tcif(1)));
    EXPECT_EQ(rig.board().readBytes(kDestination, 8), c.destination);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DmaSizeTest,
    ::testing::Values(
        SizeCase{"Bytes", 8, 8, PINC | MINC, {0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        SizeCase{"Words", 32, 32, PINC | MINC, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        SizeCase{"BytesWidenedToWords", 8, 32, PINC | MINC, {0x11, 0, 0, 0, 0x22, 0, 0, 0}},
        SizeCase{"WordsTruncatedToHalfwords", 32, 16, PINC | MINC, {0x11, 0x22, 0x55, 0x66, 0xEE, 0xEE, 0xEE, 0xEE}},
        SizeCase{"FixedSourceRepeatsItsFirstWord", 32, 32, MINC, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}},
        SizeCase{"FixedDestinationKeepsTheLastWord", 32, 32, PINC, {0x55, 0x66, 0x77, 0x88, 0xEE, 0xEE, 0xEE, 0xEE}},
        SizeCase{"MemoryToPeripheralSide", 16, 16, DIR | PINC | MINC, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}}),
    velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// Count, flags and timing

struct CountCase {
    const char* name;
    uint32_t count;
    uint32_t halfAfter;  // transfers when HTIF rises
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class DmaCountTest : public ::testing::TestWithParam<CountCase> {};

// One transfer per transfer time; HTIF once half the count is left, TCIF at
// zero, each with GIF; the channel stays enabled, and nothing moves after.
TEST_P(DmaCountTest, HalfAndFullTransferFlagsRiseOneTransferTimeApart)
{
    const CountCase& c = GetParam();
    DmaRig rig;
    const Time enabled = rig.now();
    rig.program(1, kSource, kDestination, c.count, MEM2MEM | PINC | MINC);
    EXPECT_EQ(rig.waitFor(htif(1)), enabled + c.halfAfter * kTransfer);
    EXPECT_EQ(rig.waitFor(tcif(1)), enabled + c.count * kTransfer);
    EXPECT_EQ(rig.read(ISR), gif(1) | tcif(1) | htif(1));
    EXPECT_EQ(rig.read(cndtr(1)), 0u);
    EXPECT_EQ(rig.read(ccr(1)) & EN, EN);
    rig.runFor(10 * kTransfer);
    EXPECT_EQ(rig.board().scheduler().nextEventTime(), sim::kNever) << "nothing left to transfer";
}

INSTANTIATE_TEST_SUITE_P(Table, DmaCountTest,
                         ::testing::Values(CountCase{"One", 1, 1}, CountCase{"Two", 2, 1}, CountCase{"Five", 5, 3},
                                           CountCase{"Eight", 8, 4}),
                         velquarin_model_test::CaseName());

TEST(DmaCount, CndtrCountsDownAsTheTransfersHappen)
{
    DmaRig rig;
    rig.program(1, kSource, kDestination, 4, MEM2MEM | PINC | MINC);
    EXPECT_EQ(rig.read(cndtr(1)), 4u);
    rig.runFor(kTransfer);
    EXPECT_EQ(rig.read(cndtr(1)), 3u);
    rig.runFor(2 * kTransfer);
    EXPECT_EQ(rig.read(cndtr(1)), 1u);
}

// A transfer counts HCLK cycles: at 72 MHz it takes a ninth of the time.
TEST(DmaCount, TransferTimeFollowsHclk)
{
    DmaRig rig;
    ASSERT_TRUE(velquarin_model_test::bringUpTo72MHz(rig.board().rcc(), rig.board().scheduler()));
    EXPECT_EQ(rig.dma().transferTime(), kTransfer / 9);
}

TEST(DmaRegisters, CountAndAddressesAreKeptWhileTheChannelIsEnabled)
{
    DmaRig rig;
    rig.program(2, kSource, kDestination, 3, PINC | MINC);  // waits for a request that never comes
    rig.write(cndtr(2), 9);
    rig.write(cpar(2), 0x20003000);
    EXPECT_EQ(rig.read(cndtr(2)), 3u);
    EXPECT_EQ(rig.read(cpar(2)), kSource);
    EXPECT_EQ(rig.board().diagnostics().count(sim::Diagnostics::Kind::GuestError), 1u) << "reported once";
}

struct ClearCase {
    const char* name;
    uint32_t written;
    uint32_t left;
};

void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

class DmaClearTest : public ::testing::TestWithParam<ClearCase> {};

// IFCR: each 1 clears its flag of ISR; CGIF clears the channel's four.
TEST_P(DmaClearTest, IfcrClearsWhatItsOnesName)
{
    const ClearCase& c = GetParam();
    DmaRig rig;
    rig.program(3, kSource, kDestination, 2, MEM2MEM | PINC | MINC);
    ASSERT_TRUE(rig.waitFor(tcif(3)));
    ASSERT_EQ(rig.read(ISR), gif(3) | tcif(3) | htif(3));
    rig.write(IFCR, c.written);
    EXPECT_EQ(rig.read(ISR), c.left);
    EXPECT_EQ(rig.read(IFCR), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, DmaClearTest,
                         ::testing::Values(ClearCase{"TcOnly", tcif(3), gif(3) | htif(3)},
                                           ClearCase{"HtAndTc", tcif(3) | htif(3), gif(3)},
                                           ClearCase{"GlobalClearsAll", gif(3), 0},
                                           ClearCase{"OtherChannelsBits", 0x0FFFFFFFu & ~(0xFu << 8), gif(3) | tcif(3) | htif(3)}),
                         velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// Interrupts: each channel's own NVIC input

class DmaChannelLineTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(DmaChannelLineTest, TransferCompleteWithTcieRaisesTheChannelsIrq)
{
    const unsigned n = GetParam();
    DmaRig rig;
    const unsigned exception = sim::Nvic::FirstIrq + sim::stm32f103::irq::DMA1_Channel1 + (n - 1);
    rig.program(n, kSource, kDestination, 2, MEM2MEM | PINC | MINC | TCIE);
    rig.runFor(kTransfer);
    EXPECT_FALSE(rig.board().nvic().pending(exception)) << "half way, without HTIE";
    rig.runFor(kTransfer);
    EXPECT_TRUE(rig.board().nvic().pending(exception));
    for (unsigned other = 0; other < 7; other++) {
        if (other != n - 1) {
            EXPECT_FALSE(rig.board().nvic().pending(sim::Nvic::FirstIrq + sim::stm32f103::irq::DMA1_Channel1 + other));
        }
    }
    rig.write(IFCR, tcif(n));
    EXPECT_FALSE(rig.dma().interruptLines()[n - 1]->level());
}

INSTANTIATE_TEST_SUITE_P(Channels, DmaChannelLineTest, ::testing::Range(1u, 8u),
                         [](const ::testing::TestParamInfo<unsigned>& p) { return "Channel" + std::to_string(p.param); });

// ---------------------------------------------------------------------------
// The arbiter

struct PriorityCase {
    const char* name;
    unsigned first;
    unsigned firstLevel;
    unsigned second;
    unsigned secondLevel;
    unsigned winner;
};

void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.name; }

class DmaPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

// Two channels ready at once, four transfers each: the winner's all go first.
TEST_P(DmaPriorityTest, HigherLevelThenLowerChannelIsServedFirst)
{
    const PriorityCase& c = GetParam();
    DmaRig rig;
    rig.program(c.first, kSource, kDestination, 4, MEM2MEM | PINC | MINC | pl(c.firstLevel));
    rig.program(c.second, kSource, kDestination + 0x100, 4, MEM2MEM | PINC | MINC | pl(c.secondLevel));
    const unsigned loser = c.winner == c.first ? c.second : c.first;
    ASSERT_TRUE(rig.waitFor(tcif(c.winner)));
    EXPECT_EQ(rig.read(cndtr(loser)), 4u);
    const Time winnerDone = rig.now();
    EXPECT_EQ(rig.waitFor(tcif(loser)), winnerDone + 4 * kTransfer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DmaPriorityTest,
    ::testing::Values(PriorityCase{"SameLevelLowerChannelWins", 5, 1, 2, 1, 2},
                      PriorityCase{"HigherLevelBeatsLowerChannel", 1, 0, 7, 3, 7},
                      PriorityCase{"MediumOverLow", 3, 1, 4, 0, 3},
                      PriorityCase{"VeryHighOverHigh", 6, 3, 2, 2, 6}),
    velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// A peripheral's requests, and circular mode

// One transfer per request; CIRC reloads the count and the addresses at
// zero, raising HT and TC every round.
TEST(DmaRequests, CircularChannelReloadsOnEveryRound)
{
    DmaRig rig;
    sim::DmaRequest request;
    rig.dma().connectRequest(6, request);
    unsigned acknowledged = 0;
    request.onAcknowledge([&] {
        acknowledged++;
        request.set(false);
    });
    rig.fill(kSource, {1, 2, 3, 4});
    rig.program(6, 0x20003000, kSource, 4, CIRC | MINC | DIR | psize(8) | msize(8));
    std::vector<uint8_t> seen;
    unsigned halves = 0;
    unsigned fulls = 0;
    for (int i = 0; i < 10; i++) {
        request.set(true);
        rig.runFor(kTransfer);
        seen.push_back(rig.board().read8(0x20003000));
        const uint32_t isr = rig.read(ISR);
        halves += (isr & htif(6)) != 0;
        fulls += (isr & tcif(6)) != 0;
        rig.write(IFCR, gif(6));
    }
    EXPECT_EQ(acknowledged, 10u);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
    EXPECT_EQ(halves, 3u);
    EXPECT_EQ(fulls, 2u);
    EXPECT_EQ(rig.read(cndtr(6)), 2u);
}

TEST(DmaRequests, NoTransferWithoutARequestOrWithTheChannelDisabled)
{
    DmaRig rig;
    sim::DmaRequest request;
    rig.dma().connectRequest(2, request);
    rig.program(2, 0x20003000, kSource, 4, MINC);
    rig.runFor(10 * kTransfer);
    EXPECT_EQ(rig.read(cndtr(2)), 4u);
    rig.write(ccr(2), MINC);
    request.set(true);
    rig.runFor(10 * kTransfer);
    EXPECT_EQ(rig.read(cndtr(2)), 4u);
}

// USART1's TX request on channel 4, as the chip's table wires it: the
// bytes reach the console one frame after another.
TEST(DmaRequests, UsartTransmitRequestOnItsTableChannel)
{
    DmaRig rig;
    sim::Board& board = rig.board();
    board.rcc().busWrite(0x18, 4, board.rcc().busRead(0x18, 4) | (1u << 14) | (1u << 2));  // USART1EN, IOPAEN
    board.gpio('A').busWrite(0x04, 4, 0x444444B4);
    sim::Usart& usart = board.usart1();
    usart.busWrite(0x08, 2, 0x45);
    usart.busWrite(0x0C, 2, (1u << 13) | (1u << 3));
    usart.busWrite(0x14, 2, 1u << 7);  // CR3: DMAT
    rig.fill(kSource, {'d', 'm', 'a', '\n'});
    rig.program(4, sim::stm32f103::base::USART1 + 0x04, kSource, 4, DIR | MINC);
    ASSERT_TRUE(advanceUntil(board.scheduler(), rig.now() + sim::fromMilliseconds(10),
                             [&] { return board.console().size() == 4; }));
    EXPECT_EQ(board.console(), "dma\n");
    EXPECT_EQ(rig.read(cndtr(4)), 0u);
}

// ---------------------------------------------------------------------------
// Transfer errors

struct ErrorCase {
    const char* name;
    uint32_t source;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class DmaErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A bus error: TEIF with GIF, EN cleared by hardware, the count kept, the
// channel's line raised with TEIE.
TEST_P(DmaErrorTest, NothingAnsweringIsATransferErrorThatDisablesTheChannel)
{
    const ErrorCase& c = GetParam();
    DmaRig rig;
    rig.program(5, c.source, kDestination, 3, MEM2MEM | PINC | MINC | TEIE | psize(32) | msize(32));
    ASSERT_TRUE(rig.waitFor(teif(5)));
    EXPECT_EQ(rig.read(ISR), gif(5) | teif(5));
    EXPECT_EQ(rig.read(ccr(5)) & EN, 0u);
    EXPECT_EQ(rig.read(cndtr(5)), 3u);
    EXPECT_TRUE(rig.board().nvic().pending(sim::Nvic::FirstIrq + sim::stm32f103::irq::DMA1_Channel5));
}

INSTANTIATE_TEST_SUITE_P(Table, DmaErrorTest,
                         ::testing::Values(ErrorCase{"UnmappedAddress", 0x30000000},
                                           ErrorCase{"AbsentBlock", 0x40011C00},
                                           ErrorCase{"PastTheEndOfSram", 0x20005000},
                                           ErrorCase{"PrivatePeripheralBus", 0xE000E010},
                                           ErrorCase{"BitBandAlias", 0x22000000}),
                         velquarin_model_test::CaseName());

}  // namespace
