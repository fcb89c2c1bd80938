// The console's names for status-register values and path-flag words, and
// the folding of repeated trace entries.
#include "tools/console/decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using console::TraceEntry;

// Case names that say the value: "Value1024", "Bits0xbe0f".
template <typename Case>
std::string valueName(const ::testing::TestParamInfo<Case>& info)
{
    // The number is decimal, so the case written as 0x44 runs as "Value68". Googletest needs the
    // names within one instantiation to be unique, so a value can't be listed twice in the same
    // table.
    return "Value" + std::to_string(info.param.value);
}

template <typename Case>
std::string bitsName(const ::testing::TestParamInfo<Case>& info)
{
    // "Bits0x" takes 6 characters, a 32-bit value up to 8 hex digits and the terminator 1, so at
    // most 15 of these bytes are used.
    char name[24];
    // %x expects an unsigned int; the cast keeps the call correct where uint32_t is a different
    // type of the same width.
    std::snprintf(name, sizeof name, "Bits0x%x", static_cast<unsigned>(info.param.bits));
    return name;
}

struct FlagCase {
    uint32_t value;
    const char* names;
};

class Sr1Names : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Sr1Names, NameEverySetFlag)
{
    // The value first becomes a list of names, lowest bit first, and the list is then joined with
    // "|". 130 is 0x82, bits 1 and 7, hence "ADDR|TxE". Zero reads "none" rather than an empty
    // string.
    EXPECT_EQ(console::joinFlags(console::sr1Flags(GetParam().value)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Rm0008Sr1, Sr1Names,
                         ::testing::Values(FlagCase{0, "none"}, FlagCase{1, "SB"}, FlagCase{130, "ADDR|TxE"},
                                           FlagCase{128, "TxE"}, FlagCase{0x44, "BTF|RxNE"},
                                           FlagCase{1024, "AF"}, FlagCase{512, "ARLO"}, FlagCase{256, "BERR"},
                                           FlagCase{0x0818, "ADD10|STOPF|OVR"},
                                           FlagCase{0xD000, "PECERR|TIMEOUT|SMBALERT"},
                                           // Bits 5 and 13 are reserved: shown by number.
                                           FlagCase{0x2020, "bit5|bit13"}),
                         valueName<FlagCase>);

class Sr2Names : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Sr2Names, NameEverySetFlagAndThePec)
{
    // The upper byte of SR2 is a number, not a set of flags: 0xA503 splits into 0x03, "MSL|BUSY",
    // and 0xA5, "PEC=0xa5". When that byte is zero, as in case 3, no PEC item is printed.
    EXPECT_EQ(console::joinFlags(console::sr2Flags(GetParam().value)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Rm0008Sr2, Sr2Names,
                         ::testing::Values(FlagCase{0, "none"}, FlagCase{3, "MSL|BUSY"}, FlagCase{7, "MSL|BUSY|TRA"},
                                           FlagCase{0xF0, "GENCALL|SMBDEFAULT|SMBHOST|DUALF"},
                                           FlagCase{0x08, "bit3"}, FlagCase{0xA503, "MSL|BUSY|PEC=0xa5"}),
                         valueName<FlagCase>);

// In these words bit 0 marks the write phase and bit 9 the read phase. Alone, a mark reads "no
// branch taken"; beside other branches of its phase it adds no words of its own.
struct BranchCase {
    uint32_t bits;
    const char* text;
};

class BranchTexts : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchTexts, SayWhichBranchesWereTaken)
{
    EXPECT_EQ(console::describeBranches(GetParam().bits), GetParam().text);
}

// 0x000C holds just bits 2 and 3, yet its text has three items: "register number written" has no
// bit of its own and goes with ADDR being cleared in the write phase. In 0xBE0F, bits 0 to 3 give
// the write part, and bits 9 to 13 and 15 the read part.
INSTANTIATE_TEST_SUITE_P(
    PathFlagWords, BranchTexts,
    ::testing::Values(
        BranchCase{0, "no new branch"},
        BranchCase{0x0003, "write phase: address sent for writing"},
        BranchCase{0x000C, "write phase: ADDR cleared, repeated START requested, register number written"},
        BranchCase{0x0200, "read phase: no branch taken"},
        BranchCase{0x0001, "write phase: no branch taken"},
        BranchCase{0x0E00, "read phase: address sent for reading, ADDR cleared"},
        // A good one-byte read, as the summary word shows it.
        BranchCase{0xBE0F,
                   "write phase: address sent for writing, ADDR cleared, repeated START requested, register number "
                   "written; read phase: address sent for reading, ADDR cleared, one byte: NACK and STOP requested, "
                   "byte stored, transfer ended"},
        // A register write: ADDR without a read to follow, then the data bytes.
        BranchCase{0x0177, "write phase: address sent for writing, ADDR cleared, register number written, TxE seen, "
                           "data byte sent, last byte sent, STOP requested, transfer ended"},
        BranchCase{0x6200, "read phase: byte stored, NACK and STOP before the last byte"},
        BranchCase{0x0081, "write phase: switched to reading"},
        BranchCase{0x00100000, "bit 20, which this firmware never sets"}),
    bitsName<BranchCase>);

TEST(EntryText, ExplainsATxeAloneInTheReadPhase)
{
    // The text covers what this entry added to the path word: 0x20F without 0x0F leaves 0x200, the
    // read-phase mark alone. SR1 is 128, TxE and nothing else, which brings the remark in
    // brackets.
    TraceEntry storm{2, 128, 7, 128, 7, 0x0F, 0x20F};
    EXPECT_EQ(console::describeEntry(storm),
              "read phase: no branch taken (TxE alone: the register number is still shifting out)");
    // The path word is the same before and after, so there is no branch to name, but the TxE
    // remark still applies.
    TraceEntry again{3, 128, 7, 128, 7, 0x20F, 0x20F};
    EXPECT_EQ(console::describeEntry(again), "no new branch (TxE alone: the register number is still shifting out)");
    // SR1 is 1 (SB), so the TxE remark must not appear. Going from 0x20F to 0x60F adds 0x400, the
    // address branch of the read phase.
    TraceEntry sb{4, 1, 3, 0, 3, 0x20F, 0x60F};
    EXPECT_EQ(console::describeEntry(sb), "read phase: address sent for reading");
}

struct EventCase {
    uint32_t sr1;
    const char* event;
};

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, FollowTheHandlersOrderOfTests)
{
    // One event is returned even when several flags are set, so the order of the tests decides. In
    // 130 ADDR wins over TxE; in 0x84 and 0x44 BTF wins over TxE and RxNE.
    EXPECT_EQ(console::eventOf(GetParam().sr1), GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(Sr1AtEntry, Events,
                         ::testing::Values(EventCase{1, "START generated (SB)"},
                                           EventCase{130, "address acknowledged (ADDR)"},
                                           EventCase{0x84, "byte transfer finished (BTF)"},
                                           EventCase{0x44, "byte transfer finished (BTF)"},
                                           EventCase{0x40, "byte received (RxNE)"},
                                           EventCase{128, "data register empty (TxE)"},
                                           EventCase{1024, "error flag only (AF)"}, EventCase{0, "no event flag"}),
                         [](const ::testing::TestParamInfo<EventCase>& tested) {
                             // valueName reads a member called `value`, which EventCase doesn't
                             // have, so this table builds its names itself.
                             return "Sr1Value" + std::to_string(tested.param.sr1);
                         });

TEST(ErrorMeaning, NamesEachErrorFlag)
{
    // Zero and a capture without error flags get different answers: 0 means no error interrupt was
    // captured, while 0x80 below is a capture that holds just TxE.
    EXPECT_EQ(console::errorMeaning(0), "no error interrupt");
    EXPECT_EQ(console::errorMeaning(1024), "AF: a byte was not acknowledged");
    // Both flags are explained, joined by "; ", with ARLO (bit 9) ahead of BERR (bit 8), unlike
    // the lowest-first order of the flag names.
    EXPECT_EQ(console::errorMeaning(512 | 256),
              "ARLO: arbitration lost to another master; BERR: a START or STOP in the middle of a byte");
    EXPECT_EQ(console::errorMeaning(0x80), "no error flag set");
}

// The part of a console::EntryRun that the folding tests compare, as a plain aggregate so that
// expected runs can be written as {3, 5, true}.
struct Fold {
    unsigned first;
    unsigned last;
    bool recorded;
};

std::vector<Fold> runsOf(const std::vector<TraceEntry>& entries)
{
    std::vector<Fold> runs;
    for (const console::EntryRun& run : console::foldEntries(entries)) {
        runs.push_back({run.first, run.last, run.recorded});
    }
    return runs;
}

// It must stay in the same namespace as Fold: std::vector's comparison finds it there by
// argument-dependent lookup.
bool operator==(const Fold& a, const Fold& b)
{
    return a.first == b.first && a.last == b.last && a.recorded == b.recorded;
}

TEST(Folding, TheTxeStormFoldsIntoOneRunWithItsCount)
{
    // Entries 3 to 5 differ in their index alone and leave the path word at 0x20F, which is what
    // lets them fold.
    const std::vector<TraceEntry> healthy = {
        {0, 1, 3, 0, 3, 0x0, 0x3},          {1, 130, 7, 128, 7, 0x3, 0xF},
        {2, 128, 7, 128, 7, 0xF, 0x20F},    {3, 128, 7, 128, 7, 0x20F, 0x20F},
        {4, 128, 7, 128, 7, 0x20F, 0x20F},  {5, 128, 7, 128, 7, 0x20F, 0x20F},
    };
    // Entry 2 took the read phase's first branch, so it stands apart from 3 to 5.
    EXPECT_EQ(runsOf(healthy), (std::vector<Fold>{{0, 0, true}, {1, 1, true}, {2, 2, true}, {3, 5, true}}));
    // Both ends belong to the run, so 3 to 5 counts 5 - 3 + 1 = 3 entries.
    EXPECT_EQ(console::foldEntries(healthy).back().count(), 3u);
}

TEST(Folding, UnrecordedEntriesFoldTogetherAndGapsSplitRuns)
{
    // Entries with every value zero are the unrecorded ones. The index jumps from 2 to 4, and that
    // ends the run although the values on both sides are equal.
    const std::vector<TraceEntry> entries = {
        {0, 1, 3, 0, 3, 0x0, 0x3}, {1, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0},
        // Entry 3 lost: 4 and 5 are a run of their own.
        {4, 0, 0, 0, 0, 0, 0},     {5, 0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(runsOf(entries), (std::vector<Fold>{{0, 0, true}, {1, 2, false}, {4, 5, false}}));
}

TEST(Folding, EntriesWithAMissingValueStandAlone)
{
    // The missing value isn't taken as equal to the 128 of its neighbours, so it splits what would
    // otherwise be one run from 3 to 5. The entry still counts as recorded.
    TraceEntry partial{4, 128, 7, std::nullopt, 7, 0x20F, 0x20F};
    const std::vector<TraceEntry> entries = {{3, 128, 7, 128, 7, 0x20F, 0x20F}, partial,
                                             {5, 128, 7, 128, 7, 0x20F, 0x20F}};
    EXPECT_EQ(runsOf(entries), (std::vector<Fold>{{3, 3, true}, {4, 4, true}, {5, 5, true}}));
}

}  // namespace
