// Register files as the models declare them: the access kinds applied to
// software writes, and what software touches that no model implements —
// registers that read 0 and fields that do nothing, each reported once.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/register_file.h"

namespace {

using sim::Access;
using sim::Diagnostics;
using sim::FieldSpec;
using sim::Register;

struct AccessCase {
    const char* name;
    Access access;
    uint32_t before;
    uint32_t written;
    uint32_t after;
    uint32_t readBack;
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

class RegisterAccessTest : public ::testing::TestWithParam<AccessCase> {};

// One 8-bit field at bits 11:4 of a register at offset 0x10.
TEST_P(RegisterAccessTest, SoftwareWriteFollowsTheFieldsAccessKind)
{
    const AccessCase& c = GetParam();
    Diagnostics diagnostics(nullptr);
    constexpr Register REG{0x10, "REG"};
    sim::RegisterFile file("BLOCK", {{REG, {REG.field("FIELD", 4, 8, c.access)}}}, diagnostics);
    file.set(0x10, c.before);
    file.write(0x10, c.written, 0xFFFFFFFF);
    EXPECT_EQ(file.get(0x10), c.after);
    EXPECT_EQ(file.read(0x10), c.readBack);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegisterAccessTest,
                         ::testing::Values(AccessCase{"ReadWrite", Access::ReadWrite, 0x0A50, 0x0C30, 0x0C30, 0x0C30},
                                           AccessCase{"ReadOnly", Access::ReadOnly, 0x0A50, 0x0C30, 0x0A50, 0x0A50},
                                           AccessCase{"WriteOnly", Access::WriteOnly, 0x0000, 0x0C30, 0x0000, 0x0000},
                                           AccessCase{"ClearOnWrite0", Access::ClearOnWrite0, 0x0FF0, 0x0F30, 0x0F30,
                                                      0x0F30},
                                           AccessCase{"ClearOnWrite1", Access::ClearOnWrite1, 0x0FF0, 0x0F30, 0x00C0,
                                                      0x00C0}),
                         [](const ::testing::TestParamInfo<AccessCase>& p) { return std::string(p.param.name); });

TEST(RegisterAccess, OnlyTheWrittenByteLanesChange)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register REG{0x00, "REG"};
    sim::RegisterFile file("BLOCK", {{REG, {REG.field("ALL", 0, 32, Access::ReadWrite)}}}, diagnostics);
    file.write(0x00, 0x11223344, 0x0000FF00);
    EXPECT_EQ(file.get(0x00), 0x00003300u);
}

// A flag cleared by an access sequence (I2C SB, ADDR, BTF): software cannot
// write it; only a read of its register that sees it set arms the sequence,
// and a flag that falls is disarmed, so a later rise needs a new read.
TEST(ClearedBySequence, OnlyAReadThatSawTheFlagSetArmsIt)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register SR{0x14, "SR"};
    constexpr FieldSpec SR_FLAG = SR.field("FLAG", 1, 1, Access::ClearedBySequence);
    sim::RegisterFile file("BLOCK", {{SR, {SR_FLAG}}}, diagnostics);

    file.read(SR);
    file.set(SR_FLAG, true);
    EXPECT_FALSE(file.armed(SR_FLAG)) << "the read came before the flag rose";
    file.write(SR, 0, 0xFFFFFFFF);
    EXPECT_TRUE(file.isSet(SR_FLAG)) << "software cannot clear it";
    EXPECT_EQ(file.read(SR), 0x2u);
    EXPECT_TRUE(file.armed(SR_FLAG));
    file.set(SR_FLAG, false);
    file.set(SR_FLAG, true);
    EXPECT_FALSE(file.armed(SR_FLAG)) << "a new rise needs a new read";
    file.read(SR);
    file.reset();
    EXPECT_FALSE(file.armed(SR_FLAG));
}

TEST(DeclaredField, ReadsAndWritesOnlyItsOwnBits)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register CR{0x04, "CR"};
    constexpr FieldSpec CR_STOP = CR.field("STOP", 12, 2, Access::ReadWrite);
    static_assert(CR_STOP.mask() == 0x3000u && CR_STOP.offset == 0x04, "a field knows its bits and its register");
    sim::RegisterFile file("BLOCK", {{CR, {CR.field("LOW", 0, 4, Access::ReadWrite), CR_STOP}}}, diagnostics);
    file.set(CR, 0x000F);
    file.assign(CR_STOP, 0x2);
    EXPECT_EQ(file.get(CR), 0x200Fu);
    EXPECT_EQ(file.value(CR_STOP), 0x2u);
    file.assign(CR_STOP, 0x7);
    EXPECT_EQ(file.get(CR), 0x300Fu) << "a value wider than the field is cut to it";
}

// A field listed under another register than the one it was declared from,
// or two registers at one offset, is the model's mistake: found when it is built.
TEST(DeclaredField, UnderTheWrongRegisterIsRefusedWhenTheModelIsBuilt)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register CR1{0x00, "CR1"};
    constexpr Register CR2{0x04, "CR2"};
    constexpr FieldSpec CR2_STOP = CR2.field("STOP", 12, 2, Access::ReadWrite);
    EXPECT_THROW(sim::RegisterFile("BLOCK", {{CR1, {CR2_STOP}}, {CR2, {}}}, diagnostics), std::logic_error);
    EXPECT_THROW(sim::RegisterFile("BLOCK", {{CR1, {}}, {Register{0x00, "TWIN"}, {}}}, diagnostics), std::logic_error);
}

TEST(RegisterAccess, ReservedBitsWrittenAreAGuestErrorReportedOnce)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register REG{0x00, "REG"};
    sim::RegisterFile file("BLOCK", {{REG, {REG.field("LOW", 0, 4, Access::ReadWrite)}}}, diagnostics);
    file.write(0x00, 0xF5, 0xFFFFFFFF);
    file.write(0x00, 0x35, 0xFFFFFFFF);
    EXPECT_EQ(file.get(0x00), 0x5u);
    EXPECT_EQ(diagnostics.count(Diagnostics::Kind::GuestError), 1u);
}

struct UnmodelledCase {
    const char* name;
    std::function<sim::Peripheral&(sim::Board&)> block;
    uint32_t offset;
};

void PrintTo(const UnmodelledCase& c, std::ostream* out) { *out << c.name; }

class UnmodelledRegisterTest : public ::testing::TestWithParam<UnmodelledCase> {};

TEST_P(UnmodelledRegisterTest, ReadsZeroIgnoresWritesAndIsReportedOnce)
{
    const UnmodelledCase& c = GetParam();
    sim::Board board;
    sim::Peripheral& block = c.block(board);
    const size_t before = board.diagnostics().count(Diagnostics::Kind::Unimplemented);
    EXPECT_EQ(block.busRead(c.offset, 4), 0u);
    block.busWrite(c.offset, 4, 0xFFFFFFFF);
    EXPECT_EQ(block.busRead(c.offset, 4), 0u);
    EXPECT_EQ(block.busRead(c.offset, 2), 0u);
    EXPECT_EQ(board.diagnostics().count(Diagnostics::Kind::Unimplemented), before + 1);
    EXPECT_EQ(board.diagnostics().count(Diagnostics::Kind::GuestError), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, UnmodelledRegisterTest,
    ::testing::Values(UnmodelledCase{"I2c1", [](sim::Board& b) -> sim::Peripheral& { return b.i2c1(); }, 0x24},
                      UnmodelledCase{"Tim2RepetitionCounter",
                                     [](sim::Board& b) -> sim::Peripheral& { return b.tim2(); }, 0x30},
                      UnmodelledCase{"Usart1", [](sim::Board& b) -> sim::Peripheral& { return b.usart1(); }, 0x1C},
                      UnmodelledCase{"RccCfgr2", [](sim::Board& b) -> sim::Peripheral& { return b.rcc(); }, 0x2C},
                      UnmodelledCase{"GpioB", [](sim::Board& b) -> sim::Peripheral& { return b.gpio('B'); }, 0x1C},
                      UnmodelledCase{"NvicIser2", [](sim::Board& b) -> sim::Peripheral& { return b.nvic(); }, 0x008},
                      UnmodelledCase{"FlashKeyr",
                                     [](sim::Board& b) -> sim::Peripheral& { return b.flashInterface(); }, 0x04}),
    [](const ::testing::TestParamInfo<UnmodelledCase>& p) { return std::string(p.param.name); });

// Fields a common clock set-up writes whose clocks feed nothing modelled
// stay quiet; a field left unmodelled is reported once, with the register,
// the field and what the firmware may miss.
struct FieldUseCase {
    const char* name;
    std::vector<std::pair<sim::Peripheral& (*)(sim::Board&), std::pair<uint32_t, uint32_t>>> writes;  // offset, value
    std::vector<std::string> reports;
};

void PrintTo(const FieldUseCase& c, std::ostream* out) { *out << c.name; }

sim::Peripheral& rcc(sim::Board& b) { return b.rcc(); }
sim::Peripheral& flash(sim::Board& b) { return b.flashInterface(); }
sim::Peripheral& i2c1(sim::Board& b) { return b.i2c1(); }

class UnmodelledFieldTest : public ::testing::TestWithParam<FieldUseCase> {};

TEST_P(UnmodelledFieldTest, IsReportedOnceWithWhatTheFirmwareMayMiss)
{
    sim::Board board;
    for (const auto& [block, write] : GetParam().writes) {
        block(board).busWrite(write.first, 4, write.second);
    }
    EXPECT_EQ(board.diagnostics().messages(Diagnostics::Kind::Unimplemented), GetParam().reports);
    EXPECT_EQ(board.diagnostics().count(Diagnostics::Kind::GuestError), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, UnmodelledFieldTest,
    ::testing::Values(
        // HSE x9 with APB1 /2, the ADC clock /6 and USB /1.5; two wait states, prefetch on, no half cycle.
        FieldUseCase{"CommonClockSetUpIsQuiet",
                     {{flash, {0x00, 0x12}}, {rcc, {0x04, (7u << 18) | (1u << 16) | (4u << 8) | (2u << 14)}}},
                     {}},
        FieldUseCase{"ClockOutputOnPa8",
                     {{rcc, {0x04, 4u << 24}}, {rcc, {0x04, 0}}, {rcc, {0x04, 5u << 24}}},
                     {"RCC CFGR.MCO is not modelled; the firmware may miss the clock output on PA8"}},
        FieldUseCase{"I2cLastByteOfADmaReception",
                     {{i2c1, {0x04, 8 | (1u << 12)}}, {i2c1, {0x04, 8}}, {i2c1, {0x04, 8 | (1u << 12)}}},
                     {"I2C1 CR2.LAST is not modelled; the firmware may miss the NACK of the last byte received by DMA"}}),
    [](const ::testing::TestParamInfo<FieldUseCase>& p) { return std::string(p.param.name); });

TEST(UnmodelledField, IsStoredAllTheSame)
{
    sim::Board board;
    board.i2c1().busWrite(0x04, 2, 8 | (1u << 12));  // CR2: FREQ 8, LAST
    EXPECT_EQ(board.i2c1().peek(0x04), 8u | (1u << 12));
}

TEST(UnmodelledField, DeclaredWithoutWhatTheFirmwareMayMissIsAModelMistake)
{
    Diagnostics diagnostics(nullptr);
    constexpr Register REG{0x00, "REG"};
    EXPECT_THROW(sim::RegisterFile("BLOCK", {{REG, {REG.field("ODD", 0, 1, Access::Unmodelled)}}}, diagnostics),
                 std::logic_error);
}

}  // namespace
