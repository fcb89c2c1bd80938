// The blocks of the chip's table without a model: the CPU reads 0 from them,
// its writes are dropped, the first access is reported by the block's name,
// and the firmware runs on. Blocks the medium-density chip lacks stay
// unmapped and fault as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Diagnostics;
namespace base = sim::stm32f103::base;

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kCode = 0x40;
constexpr uint32_t kPark = kFlash + 0x48;

// Stores 0x5A to the word at the address, reads it back into r2, parks.
// A HardFault would stop in the handler's loop instead.
std::vector<uint8_t> accessImage(uint32_t address)
{
    std::vector<uint8_t> image(0x80, 0xFF);
    const auto word = [&](uint32_t offset, uint32_t value) {
        for (int i = 0; i < 4; i++) {
            image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    const auto half = [&](uint32_t offset, uint16_t value) {
        image[offset] = static_cast<uint8_t>(value);
        image[offset + 1] = static_cast<uint8_t>(value >> 8);
    };
    word(0x00, 0x20005000);           // initial SP
    word(0x04, kFlash + kCode + 1);   // reset
    word(0x0C, kFlash + 0x60 + 1);    // HardFault
    half(kCode + 0x0, 0x4802);        // ldr  r0, [pc, #8]
    half(kCode + 0x2, 0x215A);        // movs r1, #0x5A
    half(kCode + 0x4, 0x6001);        // str  r1, [r0]
    half(kCode + 0x6, 0x6802);        // ldr  r2, [r0]
    half(kCode + 0x8, 0xE7FE);        // b    .
    half(kCode + 0xA, 0xBF00);        // nop
    word(kCode + 0xC, address);
    half(0x60, 0xE7FE);               // HardFault: b .
    return image;
}

struct UnmodelledCase {
    const char* name;
    uint32_t address;
    bool gated;  // its RCC clock is off after reset, which is reported as well
};

class UnmodelledBlockTest : public ::testing::TestWithParam<UnmodelledCase> {};

TEST_P(UnmodelledBlockTest, ReadsZeroDropsWritesAndIsReportedOnceByName)
{
    const UnmodelledCase& c = GetParam();
    sim::Board board;
    board.cpu().writeFlash(kFlash, accessImage(c.address));
    board.reset();
    board.cpu().setReg(UC_ARM_REG_R2, 0xFFFFFFFF);

    const sim::Board::Outcome outcome = board.runUntil(kPark, sim::fromMicroseconds(100));

    ASSERT_EQ(outcome.end, sim::Board::End::Breakpoint) << outcome.message;
    EXPECT_EQ(board.cpu().reg(UC_ARM_REG_R2), 0u);
    const std::vector<std::string>& reports = board.diagnostics().messages(Diagnostics::Kind::Unimplemented);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(c.name, 0), 0u) << reports[0];
    EXPECT_EQ(board.diagnostics().count(Diagnostics::Kind::GuestError), c.gated ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnmodelledBlockTest,
                         ::testing::Values(UnmodelledCase{"SPI1", base::SPI1 + 0x08, true},
                                           UnmodelledCase{"SPI2", base::SPI2, true},
                                           UnmodelledCase{"WWDG", base::WWDG + 0x04, true},
                                           UnmodelledCase{"USB_CAN_SRAM", base::USB_CAN_SRAM, false},
                                           UnmodelledCase{"TPIU", base::TPIU + 0x04, false},
                                           UnmodelledCase{"CRC", base::CRC, true},
                                           UnmodelledCase{"GPIOE", base::GPIOE + 0x3FC, true},
                                           UnmodelledCase{"ITM", base::ITM + 0xE80, false},
                                           UnmodelledCase{"DBGMCU", base::DBGMCU + 0x04, false},
                                           UnmodelledCase{"ROM_TABLE", base::ROM_TABLE + 0xFCC, false}),
                         velquarin_model_test::CaseName());

// GPIOF sits where the larger chips have it; the medium-density chip has no
// such block, so the access is a bus fault escalated to HardFault.
TEST(AbsentBlock, AccessStillFaults)
{
    sim::Board board;
    board.cpu().writeFlash(kFlash, accessImage(0x40011C00));
    board.reset();

    const sim::Board::Outcome outcome = board.runUntil(kPark, sim::fromMicroseconds(100));

    EXPECT_NE(outcome.end, sim::Board::End::Breakpoint);
    EXPECT_EQ(board.diagnostics().count(Diagnostics::Kind::Unimplemented), 0u);
}

}  // namespace
