// The debugger's view of the board, as a probe gives it: a register reads as
// the firmware would read it at that moment (pin levels, running counters),
// without the read's side effects (no flag cleared, no clearing sequence
// armed) and without being reported as the firmware's access; a debugger's
// write goes through the model, and one to a block without its clock is lost
// as on the chip but is no firmware error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Board;
using sim::Diagnostics;
namespace base = sim::stm32f103::base;

constexpr uint32_t kRccApb2enr = base::RCC + 0x18;
constexpr uint32_t kRccApb1enr = base::RCC + 0x1C;
constexpr uint32_t kIopbEn = 1u << 3;
constexpr uint32_t kIopcEn = 1u << 4;
constexpr uint32_t kTim2En = 1u << 0;
constexpr uint32_t kI2c1En = 1u << 21;
constexpr uint32_t kTim2Cr1 = base::TIM2 + 0x00;
constexpr uint32_t kTim2Egr = base::TIM2 + 0x14;
constexpr uint32_t kTim2Psc = base::TIM2 + 0x28;
constexpr uint32_t kTim2Arr = base::TIM2 + 0x2C;
constexpr uint32_t kTim2Cnt = base::TIM2 + 0x24;
constexpr uint32_t kGpiobIdr = base::GPIOB + 0x08;
constexpr uint32_t kGpiocCrh = base::GPIOC + 0x04;
constexpr uint32_t kGpiocOdr = base::GPIOC + 0x0C;
constexpr uint32_t kGpiocBsrr = base::GPIOC + 0x10;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kTrcEna = 1u << 24;
constexpr uint32_t kDwtCtrl = 0xE0001000;
constexpr uint32_t kDwtCyccnt = 0xE0001004;
constexpr uint32_t kSystCsr = 0xE000E010;
constexpr uint32_t kSystRvr = 0xE000E014;
constexpr uint32_t kSystCvr = 0xE000E018;
constexpr uint32_t kNvicIser0 = 0xE000E100;
constexpr uint32_t kI2c1Cr1 = base::I2C1 + 0x00;
constexpr uint32_t kI2c1Cr2 = base::I2C1 + 0x04;
constexpr uint32_t kI2c1Dr = base::I2C1 + 0x10;
constexpr uint32_t kI2c1Sr1 = base::I2C1 + 0x14;
constexpr uint32_t kI2c1Ccr = base::I2C1 + 0x1C;
constexpr uint32_t kSystemMemory = 0x1FFFF000;

// The peripheral bit-band alias of one bit (PM0056 §2.2.5).
constexpr uint32_t bitBandAlias(uint32_t address, unsigned bit)
{
    return 0x42000000 + (address - 0x40000000) * 32 + bit * 4;
}

uint32_t debuggerRead(Board& board, uint32_t address)
{
    uint32_t value = 0;
    EXPECT_TRUE(board.cpu().debugRead(address, &value, sizeof value)) << std::hex << address;
    return value;
}

bool debuggerWrite(Board& board, uint32_t address, uint32_t value, size_t size = 4)
{
    return board.cpu().debugWrite(address, &value, size);
}

size_t reports(const Board& board)
{
    return board.diagnostics().count(Diagnostics::Kind::GuestError) +
           board.diagnostics().count(Diagnostics::Kind::Unimplemented);
}

struct ReadCase {
    const char* name;
    std::function<void(Board&)> setUp;  // the firmware's writes, then time passing
    uint32_t address;
    uint32_t expected;
};

class DebuggerReadTest : public ::testing::TestWithParam<ReadCase> {};

// Read twice by the debugger, then by the firmware: a side effect of the
// debugger's read would show in the later reads.
TEST_P(DebuggerReadTest, ReadsWhatTheFirmwareReadsWithoutSideEffectsOrReports)
{
    const ReadCase& c = GetParam();
    Board board;
    c.setUp(board);
    const size_t reportsBefore = reports(board);

    EXPECT_EQ(debuggerRead(board, c.address), c.expected);
    EXPECT_EQ(debuggerRead(board, c.address), c.expected);
    EXPECT_EQ(reports(board), reportsBefore) << "the debugger's read was reported as the firmware's";
    EXPECT_EQ(board.read32(c.address), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, DebuggerReadTest,
    ::testing::Values(
        // The I2C lines idle high through their pull-ups, so IDR has PB6 and PB7
        // (I2C1's bus) and PB10 and PB11 (I2C2's) set.
        ReadCase{"GpioIdrFromThePins", [](Board& b) { b.write32(kRccApb2enr, kIopbEn); }, kGpiobIdr, 0x0CC0},
        ReadCase{"GpioIdrBitThroughTheBitBandAlias", [](Board& b) { b.write32(kRccApb2enr, kIopbEn); },
                 bitBandAlias(kGpiobIdr, 7), 1},
        // HSI 8 MHz / (7 + 1): one count per microsecond, once UG has loaded the prescaler.
        ReadCase{"TimerCounterWhileItRuns",
                 [](Board& b) {
                     b.write32(kRccApb1enr, kTim2En);
                     b.write32(kTim2Psc, 7);
                     b.write32(kTim2Egr, 1);
                     b.write32(kTim2Arr, 0xFFFF);
                     b.write32(kTim2Cr1, 1);
                     b.haltFor(sim::fromMicroseconds(1234));
                 },
                 kTim2Cnt, 1234},
        // 8 MHz HCLK: 8 cycles per microsecond.
        ReadCase{"CycleCounterWhileItRuns",
                 [](Board& b) {
                     b.write32(kDemcr, kTrcEna);
                     b.write32(kDwtCtrl, 1);
                     b.haltFor(sim::fromMicroseconds(100));
                 },
                 kDwtCyccnt, 800},
        ReadCase{"SysTickCurrentValueWhileItCounts",
                 [](Board& b) {
                     b.write32(kSystRvr, 0xFFFFFF);
                     b.write32(kSystCvr, 0);
                     b.write32(kSystCsr, 5);  // ENABLE, CLKSOURCE = HCLK
                     b.haltFor(sim::fromMicroseconds(100));
                 },
                 kSystCvr, 0xFFFFFF - 799},
        // COUNTFLAG (bit 16) clears when the firmware reads CSR, not when a debugger does.
        ReadCase{"SysTickCountFlagStaysForTheFirmware",
                 [](Board& b) {
                     b.write32(kSystRvr, 99);
                     b.write32(kSystCvr, 0);
                     b.write32(kSystCsr, 5);
                     b.haltFor(sim::fromMicroseconds(20));
                 },
                 kSystCsr, 0x10005},
        ReadCase{"NvicEnableBits", [](Board& b) { b.write32(kNvicIser0, 1u << sim::stm32f103::irq::TIM2); },
                 kNvicIser0, 1u << sim::stm32f103::irq::TIM2},
        ReadCase{"BlockWithoutItsClockReadsZero", [](Board& b) { b.haltFor(sim::fromMicroseconds(1)); }, kTim2Psc, 0},
        ReadCase{"BlockWithoutAModelReadsZero", [](Board& b) { b.write32(kRccApb1enr, 1u << 14); }, base::SPI2, 0},
        ReadCase{"DebugBlockWithoutAModelReadsZero", [](Board&) {}, base::DBGMCU, 0},
        ReadCase{"OptionBytesOfAnUnprotectedChip", [](Board&) {}, 0x1FFFF800, 0x00FF5AA5}),
    velquarin_model_test::CaseName());

// EV5 (RM0008 §26.3.3): SB clears on an SR1 read that saw it, then a DR
// write. The debugger's read of SR1 is no step of that sequence.
struct SequenceCase {
    const char* name;
    bool firmwareReadsSr1;
    bool sbAfterDrWrite;
};

class StartBitSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(StartBitSequenceTest, OnlyTheFirmwaresSr1ReadArmsTheClear)
{
    const SequenceCase& c = GetParam();
    Board board;
    board.write32(kRccApb1enr, kI2c1En);
    board.write32(kI2c1Cr2, 8);     // FREQ: PCLK1 8 MHz
    board.write32(kI2c1Ccr, 40);    // 100 kHz
    board.write32(kI2c1Cr1, 1);     // PE
    board.write32(kI2c1Cr1, 0x101); // START
    board.haltFor(sim::fromMicroseconds(20));
    ASSERT_EQ(debuggerRead(board, kI2c1Sr1) & 1, 1u) << "no SB";

    if (c.firmwareReadsSr1) {
        board.read16(kI2c1Sr1);
    }
    board.write8(kI2c1Dr, 0xD0);

    EXPECT_EQ(board.i2c1().peek(0x14) & 1, c.sbAfterDrWrite ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, StartBitSequenceTest,
                         ::testing::Values(SequenceCase{"Firmware", true, false}, SequenceCase{"Debugger", false, true}),
                         velquarin_model_test::CaseName());

struct WriteCase {
    const char* name;
    std::function<void(Board&)> setUp;
    uint32_t address;
    uint32_t value;
    size_t size;
    bool accepted;
    uint32_t readBack;  // at readAddress, by the debugger
    uint32_t readAddress;
};

class DebuggerWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DebuggerWriteTest, GoesThroughTheModelAndIsNoFirmwareError)
{
    const WriteCase& c = GetParam();
    Board board;
    c.setUp(board);
    const size_t reportsBefore = reports(board);

    EXPECT_EQ(debuggerWrite(board, c.address, c.value, c.size), c.accepted);

    EXPECT_EQ(reports(board), reportsBefore) << "the debugger's write was reported as the firmware's";
    EXPECT_EQ(debuggerRead(board, c.readAddress), c.readBack);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, DebuggerWriteTest,
    ::testing::Values(
        // BSRR is write-only: the write sets ODR through the model.
        WriteCase{"GpioSetResetRegisterDrivesTheOutput",
                  [](Board& b) {
                      b.write32(kRccApb2enr, kIopcEn);
                      b.write32(kGpiocCrh, 0x44244444);
                  },
                  kGpiocBsrr, 1u << 13, 4, true, 1u << 13, kGpiocOdr},
        WriteCase{"HalfwordToATimerRegister", [](Board& b) { b.write32(kRccApb1enr, kTim2En); }, kTim2Arr, 0x1234, 2,
                  true, 0x1234, kTim2Arr},
        WriteCase{"BlockWithoutItsClockDropsIt", [](Board&) {}, kTim2Psc, 77, 4, true, 0, kTim2Psc},
        WriteCase{"BlockWithoutAModelDropsIt", [](Board& b) { b.write32(kRccApb1enr, 1u << 14); }, base::SPI2, 5, 4,
                  true, 0, base::SPI2},
        WriteCase{"BitThroughTheBitBandAlias",
                  [](Board& b) {
                      b.write32(kRccApb2enr, kIopcEn);
                      b.write32(kGpiocCrh, 0x44244444);
                  },
                  bitBandAlias(kGpiocOdr, 13), 1, 4, true, 1u << 13, kGpiocOdr},
        WriteCase{"SystemMemoryIsReadOnly", [](Board&) {}, kSystemMemory + 0x7E0, 0, 4, false, 64, kSystemMemory + 0x7E0}),
    velquarin_model_test::CaseName());

}  // namespace
