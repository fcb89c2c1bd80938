// The monitor commands as typed: what each line asks for, or why it is
// refused; and what mdw/mdh/mdb print, as OpenOCD prints it.
#include "sim/gdb/monitor_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/board/board.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::gdb::MonitorCommand;
using Kind = MonitorCommand::Kind;

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<MonitorCommand> expected;  // none: refused
    std::string refusal;                     // a part of the refusal's message
};

MonitorCommand command(Kind kind)
{
    MonitorCommand c;
    c.kind = kind;
    return c;
}

MonitorCommand resetRun()
{
    MonitorCommand c = command(Kind::Reset);
    c.afterReset = MonitorCommand::AfterReset::Run;
    return c;
}

MonitorCommand memory(Kind kind, unsigned unit, uint32_t address, uint32_t count, uint32_t value)
{
    MonitorCommand c = command(kind);
    c.unit = unit;
    c.address = address;
    c.count = count;
    c.value = value;
    return c;
}

MonitorCommand named(Kind kind, const std::string& name)
{
    MonitorCommand c = command(kind);
    c.name = name;
    return c;
}

MonitorCommand moreTime(uint64_t ms)
{
    MonitorCommand c = command(Kind::MoreTime);
    c.milliseconds = ms;
    return c;
}

class MonitorParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MonitorParseTest, ReadsTheCommandOrSaysWhatIsWrong)
{
    const ParseCase& c = GetParam();
    const sim::StatusOr<MonitorCommand> parsed = sim::gdb::parseMonitorCommand(c.text);
    ASSERT_EQ(parsed.isOk(), c.expected.has_value()) << parsed.message();
    if (!c.expected) {
        EXPECT_NE(parsed.message().find(c.refusal), std::string::npos) << parsed.message();
        return;
    }
    const MonitorCommand& got = parsed.value();
    const MonitorCommand& want = *c.expected;
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.afterReset, want.afterReset);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.milliseconds, want.milliseconds);
    EXPECT_EQ(got.name, want.name);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MonitorParseTest,
    ::testing::Values(
        ParseCase{"Empty", "", command(Kind::Help), ""},
        ParseCase{"Help", "help", command(Kind::Help), ""},
        ParseCase{"Reset", "reset", command(Kind::Reset), ""},
        ParseCase{"ResetHalt", "reset halt", command(Kind::Reset), ""},
        ParseCase{"ResetInit", "reset init", command(Kind::Reset), ""},
        ParseCase{"ResetRun", "reset run", resetRun(), ""},
        ParseCase{"ResetSomethingElse", "reset later", std::nullopt, "usage: reset [halt|init|run]"},
        ParseCase{"Halt", "halt", command(Kind::Halt), ""},
        ParseCase{"Time", "  time \n", command(Kind::Time), ""},
        ParseCase{"MoreTime", "ms 250", moreTime(250), ""},
        ParseCase{"MoreTimeOfNothing", "ms 0", std::nullopt, "usage: ms N"},
        ParseCase{"MoreTimeWithoutANumber", "ms", std::nullopt, "usage: ms N"},
        ParseCase{"Fault", "fault nack-data", named(Kind::Fault, "nack-data"), ""},
        ParseCase{"Registers", "regs I2C1", named(Kind::Registers, "I2C1"), ""},
        ParseCase{"RegistersOfNothing", "regs", std::nullopt, "usage: regs BLOCK"},
        ParseCase{"WordsInHex", "mdw 0x08000000 8", memory(Kind::DisplayMemory, 4, 0x08000000, 8, 0), ""},
        ParseCase{"OneHalfwordInDecimal", "mdh 536870912", memory(Kind::DisplayMemory, 2, 0x20000000, 1, 0), ""},
        ParseCase{"BytesAtAnOddAddress", "mdb 0x1ffff7e9 3", memory(Kind::DisplayMemory, 1, 0x1FFFF7E9, 3, 0), ""},
        ParseCase{"WordsAtAnUnalignedAddress", "mdw 0x20000002", std::nullopt, "must be a multiple of 4"},
        ParseCase{"MoreThanOneDisplayShows", "mdw 0x20000000 16385", std::nullopt, "COUNT is 1 to 16384"},
        ParseCase{"NoCount", "mdw 0x20000000 0", std::nullopt, "COUNT is 1 to 16384"},
        ParseCase{"AnAddressBeyond32Bits", "mdw 0x100000000", std::nullopt, "is no address"},
        ParseCase{"ANegativeAddress", "mdb -4", std::nullopt, "is no address"},
        ParseCase{"WriteAWord", "mww 0x20004000 0xdeadbeef", memory(Kind::WriteMemory, 4, 0x20004000, 1, 0xDEADBEEF), ""},
        ParseCase{"WriteAByte", "mwb 0x20004001 255", memory(Kind::WriteMemory, 1, 0x20004001, 1, 255), ""},
        ParseCase{"AByteTooBig", "mwb 0x20004000 256", std::nullopt, "VALUE must fit 8 bits"},
        ParseCase{"AHalfwordTooBig", "mwh 0x20004000 0x10000", std::nullopt, "VALUE must fit 16 bits"},
        ParseCase{"WriteWithoutAValue", "mww 0x20004000", std::nullopt, "usage: mww ADDR VALUE"},
        ParseCase{"Unknown", "flash erase", std::nullopt, "unknown monitor command 'flash erase'"}),
    velquarin_model_test::CaseName());

struct DisplayCase {
    const char* name;
    std::string text;
    std::string shown;  // or the refusal
};

class MonitorDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

// The signature words of the default board, and SRAM the test writes.
TEST_P(MonitorDisplayTest, PrintsAsOpenOcdDoes)
{
    const DisplayCase& c = GetParam();
    sim::Board board;
    board.write32(0x20000000, 0x44332211);
    const sim::StatusOr<MonitorCommand> command = sim::gdb::parseMonitorCommand(c.text);
    ASSERT_TRUE(command.isOk()) << command.message();
    const sim::StatusOr<std::string> shown = sim::gdb::displayMemory(board.cpu(), command.value());
    EXPECT_EQ(shown.isOk() ? shown.value() : shown.message(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, MonitorDisplayTest,
    ::testing::Values(
        DisplayCase{"Words", "mdw 0x1ffff7e8 3", "0x1ffff7e8: 066eff34 3037524b 43153119\n"},
        DisplayCase{"Halfwords", "mdh 0x20000000 2", "0x20000000: 2211 4433\n"},
        DisplayCase{"BytesOverTwoLines", "mdb 0x20000000 33",
                    "0x20000000: 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 00\n0x20000020: 00\n"},
        DisplayCase{"WhereNothingAnswers", "mdw 0x60000000", "cannot read 0x60000000"},
        DisplayCase{"PastTheEndOfSram", "mdw 0x20004ffc 2", "cannot read 0x20005000"}),
    velquarin_model_test::CaseName());

}  // namespace
