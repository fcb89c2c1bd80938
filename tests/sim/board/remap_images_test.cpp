// Signals moved by AFIO_MAPR, with the board's wires following them: the
// remap images of tests/images/ (USART1 on PB6, I2C1 on PB8/PB9) booted on
// the Board and run through velquarin-sim, and the timers' channels on the
// pins each remap value gives them (RM0008 §9.3.7, §9.3.8, §9.3.9).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "tests/sim/model_rig.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

using sim::Board;
using sim::Pin;
using namespace velquarin_model_test;

constexpr uint32_t kRccApb2enr = 0x40021018;
constexpr uint32_t kRccApb1enr = 0x4002101C;
constexpr uint32_t kAfioMapr = sim::stm32f103::base::AFIO + 0x04;
constexpr uint32_t kAfioEn = 1u << 0;
constexpr uint32_t kIopaEn = 1u << 2;
constexpr uint32_t kIopbEn = 1u << 3;
constexpr uint32_t kIopcEn = 1u << 4;
constexpr uint32_t kTim2En = 1u << 0;
constexpr uint32_t kTim3En = 1u << 1;
constexpr uint32_t kTim4En = 1u << 2;

// The image's console bytes at 8 MHz / BRR 0x45: one bit is 69 clocks.
constexpr sim::Time kBit = 69 * sim::periodOfHz(8'000'000);

TEST(RemapUsartImage, TheConsoleFollowsUsart1ToPb6)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("remap_usart")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(board.console(), "hello from PB6\n");
    EXPECT_EQ(uartBytes(board.signals(), sim::SignalTrace::Tx, kBit), "hello from PB6\n") << "the TX wire";
    EXPECT_TRUE(board.i2cRecords().empty()) << "TX on PB6 pulls SCL, but SDA never falls: no START";
    EXPECT_EQ(board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
}

TEST(RemapI2cImage, ReadsWhoAmIFromTheMpu6050OnPb8AndPb9)
{
    Board board;
    ASSERT_TRUE(board.load(velquarin_test::testImagePath("remap_i2c")).isOk());
    const Board::Outcome outcome = board.runToPark(sim::fromSeconds(1));
    ASSERT_EQ(outcome.end, Board::End::Parked) << outcome.message;
    EXPECT_EQ(board.console(), "who am i on PB8/PB9: 0x00000068\n");
    const std::vector<sim::I2cRecord> expected = {start(),          address(0xD0, true), data(0x75, true),
                                                  repeatedStart(),  address(0xD1, true), data(0x68, false),
                                                  stop()};
    EXPECT_EQ(board.i2cRecords(), expected);
    // From the first START on, the pins' wires are the bus lines.
    const std::vector<Edge> sda = edgesOf(board.signals(), sim::SignalTrace::Sda);
    ASSERT_FALSE(sda.empty());
    const sim::Time from = sda.front().time;
    const std::pair<const char*, sim::SignalTrace::Signal> wires[] = {{"PB8", sim::SignalTrace::Scl},
                                                                      {"PB9", sim::SignalTrace::Sda}};
    for (const auto& [wire, line] : wires) {
        const std::optional<sim::SignalTrace::Signal> signal = signalNamed(board.signals(), wire);
        ASSERT_TRUE(signal) << wire;
        EXPECT_EQ(edgesOf(board.signals(), *signal, from), edgesOf(board.signals(), line, from)) << wire;
    }
    EXPECT_EQ(board.diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u);
}

struct RemapRunCase {
    const char* name;
    const char* options;
    const char* image;
    const char* console;
};

void PrintTo(const RemapRunCase& c, std::ostream* out) { *out << c.name; }

class RemapCommandTest : public ::testing::TestWithParam<RemapRunCase> {};

TEST_P(RemapCommandTest, PrintsWhatTheRemappedSignalsCarry)
{
    const RemapRunCase& c = GetParam();
    const velquarin_test::Result r =
        velquarin_test::runTool(std::string(c.options) + " " + velquarin_test::testImagePath(c.image));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RemapCommandTest,
    ::testing::Values(RemapRunCase{"Usart1OnPb6", "", "remap_usart", "hello from PB6\n"},
                      RemapRunCase{"I2c1OnPb8Pb9", "", "remap_i2c", "who am i on PB8/PB9: 0x00000068\n"},
                      RemapRunCase{"I2c1OnPb8Pb9WithoutTheDevice", "--no-device", "remap_i2c",
                                   "who am i on PB8/PB9: no answer\n"}),
    CaseName());

// A timer channel forced inactive (OCxM = 100) on a pin configured as an
// alternate-function push-pull output: it drives the pin its remap names low,
// and the pin it left stays high.
struct ChannelPinCase {
    const char* name;
    uint32_t mapr;
    uint32_t timerBase;
    unsigned channel;  // 0 for CH1
    Pin remapped;
    Pin left;  // the channel's default pin
};

void PrintTo(const ChannelPinCase& c, std::ostream* out) { *out << c.name; }

void configureAlternatePushPull(Board& board, const Pin& pin)
{
    const uint32_t port = sim::stm32f103::block(std::string("GPIO") + pin.port).base;
    const uint32_t cr = port + (pin.number < 8 ? 0x00 : 0x04);
    const unsigned shift = 4 * (pin.number % 8);
    board.write32(cr, (board.read32(cr) & ~(0xFu << shift)) | (0xBu << shift));
}

class TimerRemapTest : public ::testing::TestWithParam<ChannelPinCase> {};

TEST_P(TimerRemapTest, TheChannelDrivesThePinItsRemapNames)
{
    const ChannelPinCase& c = GetParam();
    Board board;
    board.write32(kRccApb2enr, kAfioEn | kIopaEn | kIopbEn | kIopcEn);
    board.write32(kRccApb1enr, kTim2En | kTim3En | kTim4En);
    board.write32(kAfioMapr, c.mapr);
    configureAlternatePushPull(board, c.remapped);
    configureAlternatePushPull(board, c.left);
    const uint32_t ccmr = c.timerBase + (c.channel < 2 ? 0x18 : 0x1C);
    board.write32(ccmr, 4u << (4 + 8 * (c.channel % 2)));  // OCxM = force inactive
    board.write32(c.timerBase + 0x20, 1u << (4 * c.channel));  // CCxE
    EXPECT_EQ(board.gpio(c.remapped.port).drive(c.remapped.number), sim::GpioPort::Drive::Low);
    if (c.left.port != c.remapped.port || c.left.number != c.remapped.number) {
        EXPECT_EQ(board.gpio(c.left.port).drive(c.left.number), sim::GpioPort::Drive::High);
    }
}

using namespace sim::stm32f103;

INSTANTIATE_TEST_SUITE_P(
    Remaps, TimerRemapTest,
    ::testing::Values(ChannelPinCase{"Tim2Ch1OnPa0WithoutRemap", 0, base::TIM2, 0, {"", 'A', 0}, {"", 'A', 0}},
                      ChannelPinCase{"Tim2Ch1OnPa15ByPartialRemap1", 1u << 8, base::TIM2, 0, {"", 'A', 15}, {"", 'A', 0}},
                      ChannelPinCase{"Tim2Ch2OnPb3ByFullRemap", 3u << 8, base::TIM2, 1, {"", 'B', 3}, {"", 'A', 1}},
                      ChannelPinCase{"Tim2Ch3OnPb10ByPartialRemap2", 2u << 8, base::TIM2, 2, {"", 'B', 10}, {"", 'A', 2}},
                      ChannelPinCase{"Tim2Ch4StaysOnPa3ByPartialRemap1", 1u << 8, base::TIM2, 3, {"", 'A', 3}, {"", 'A', 3}},
                      ChannelPinCase{"Tim3Ch1OnPb4ByPartialRemap", 2u << 10, base::TIM3, 0, {"", 'B', 4}, {"", 'A', 6}},
                      ChannelPinCase{"Tim3Ch3StaysOnPb0ByPartialRemap", 2u << 10, base::TIM3, 2, {"", 'B', 0}, {"", 'B', 0}},
                      ChannelPinCase{"Tim3Ch4OnPc9ByFullRemap", 3u << 10, base::TIM3, 3, {"", 'C', 9}, {"", 'B', 1}},
                      ChannelPinCase{"Tim4Ch3OnPb8WithoutRemap", 0, base::TIM4, 2, {"", 'B', 8}, {"", 'B', 8}}),
    CaseName());

// A capture channel hears the pin its remap names, and only while it is an input.
TEST(TimerRemap, ARemappedCaptureChannelHearsItsNewPin)
{
    Board board;
    board.write32(kRccApb2enr, kAfioEn | kIopaEn);
    board.write32(kRccApb1enr, kTim2En);
    board.write32(kAfioMapr, 1u << 8);  // TIM2 CH1 on PA15
    board.write32(base::TIM2 + 0x18, 1);  // CC1S = 01: TI1
    board.write32(base::TIM2 + 0x20, 1);  // CC1E
    constexpr uint32_t kCc1if = 1u << 1;
    ASSERT_TRUE(board.setPinLevel({"", 'A', 0}, true).isOk());
    EXPECT_EQ(board.read32(base::TIM2 + 0x10) & kCc1if, 0u) << "PA0 is no longer TI1";
    ASSERT_TRUE(board.setPinLevel({"", 'A', 15}, true).isOk());
    EXPECT_EQ(board.read32(base::TIM2 + 0x10) & kCc1if, kCc1if);
}

}  // namespace
