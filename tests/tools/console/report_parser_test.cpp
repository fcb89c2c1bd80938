// Reading a report into one structure: every field of a good log, the
// decoded text, and logs that are cut short, noisy, at the wrong baud rate,
// empty, from another firmware, or with lines lost or repeated.
#include "tools/console/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/tools/console/console_logs.h"
#include "tools/console/output.h"

namespace {

using console::Completeness;
using console::parseReport;
using console::Report;
using console_test::savedLog;

// The offsets just past each line feed of a log.
std::vector<size_t> lineEnds(const std::string& log)
{
    // Text after the last line feed gets no offset. In "a\n\rb\n\rc\n\r" the offsets are 2, 5 and
    // 8, and the CR that follows each LF counts as the first byte of the next line.
    std::vector<size_t> ends;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i] == '\n') {
            ends.push_back(i + 1);
        }
    }
    return ends;
}

// The log without its `index`-th line (counting the line that each LF ends).
std::string withoutLine(const std::string& log, size_t index)
{
    const std::vector<size_t> ends = lineEnds(log);
    const size_t start = index == 0 ? 0 : ends[index - 1];
    return log.substr(0, start) + log.substr(ends[index]);
}

// Every value `damaged` read is the one the clean report has.
void expectNoInventedValue(const Report& damaged, const Report& clean, int trial)
{
    // A value that tests false counts as not read and passes. Damage may therefore cost a field,
    // but a field that is present and differs from the clean one fails. The lambda is generic
    // because the fields differ in type.
    const auto same = [&](const auto& value, const auto& cleanValue, const char* what) {
        if (value) {
            EXPECT_EQ(value, cleanValue) << what << ", trial " << trial;
        }
    };
    same(damaged.b, clean.b, "b");
    same(damaged.eventCount, clean.eventCount, "event count");
    same(damaged.pathFlags, clean.pathFlags, "path flags");
    same(damaged.errorSr1, clean.errorSr1, "error SR1");
    same(damaged.errorSr2, clean.errorSr2, "error SR2");
    same(damaged.read.doneCount, clean.read.doneCount, "done count");
    for (const console::TraceEntry& e : damaged.entries) {
        // Entries are matched by their own index, not by position, since a lost line shifts the
        // positions. An index the clean report lacks is itself an invented value. The ASSERT
        // leaves this helper only; the calling test goes on with its next cut or trial.
        const console::TraceEntry* c = clean.entry(e.index);
        ASSERT_NE(c, nullptr) << "entry " << e.index << ", trial " << trial;
        same(e.sr1Entry, c->sr1Entry, "SR1 at entry");
        same(e.sr2Entry, c->sr2Entry, "SR2 at entry");
        same(e.sr1Exit, c->sr1Exit, "SR1 at exit");
        same(e.sr2Exit, c->sr2Exit, "SR2 at exit");
        same(e.flagsEntry, c->flagsEntry, "path flags at entry");
        same(e.flagsExit, c->flagsExit, "path flags at exit");
    }
}

TEST(ReportParser, ReadsEveryFieldOfAHealthyReport)
{
    const Report r = parseReport(savedLog("healthy.log"));
    EXPECT_EQ(r.completeness, Completeness::Complete);
    EXPECT_TRUE(r.missing.empty());
    EXPECT_TRUE(r.unreadable.empty());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_FALSE(r.lineNoise);
    EXPECT_TRUE(r.banner);
    EXPECT_EQ(r.setup, "!i2cModulisReady, enable tim2, I2C1 DeInit, enable GPIO AF, I2C1 Init enable I2C1-Interrupts");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.countBeforeRead, 0u);
    EXPECT_EQ(r.whileCount, 1u);
    EXPECT_TRUE(r.read.header);
    // The same two numbers come back in the transfer block below, there in decimal: 0xD0 is 208
    // and 0x6B is 107.
    EXPECT_EQ(r.read.deviceAddress, 0xD0u);
    EXPECT_EQ(r.read.length, 1u);
    EXPECT_EQ(r.read.registerAddress, 0x6Bu);
    // Comparing the whole vector pins the order and the spelling of the names as well as the
    // values.
    const std::vector<std::pair<std::string, uint32_t>> block = {
        {"deviceAddress", 208}, {"i2cDirectionWrite", 1}, {"i2cBusyFlag", 1}, {"regAddr", 107},
        {"rxBufferIndex", 0},   {"rxRemainCount", 1},     {"txCount", 0},     {"txBufferIndex", 0}};
    EXPECT_EQ(r.read.block, block);
    // The echo is kept as text. Read as hex, 40 is the 64 that `b` holds.
    EXPECT_EQ(r.read.echoed, "40");
    EXPECT_EQ(r.read.doneCount, 1);
    EXPECT_FALSE(r.read.message);
    EXPECT_EQ(r.b, 64u);
    EXPECT_EQ(r.eventCount, 1613u);
    // An ASSERT, because the next line indexes into the vector and would read past its end if
    // entries were lost.
    ASSERT_EQ(r.entries.size(), 6u);
    const console::TraceEntry& entry1 = r.entries[1];
    EXPECT_EQ(entry1.index, 1u);
    EXPECT_EQ(entry1.sr1Entry, 130u);
    EXPECT_EQ(entry1.sr2Entry, 7u);
    EXPECT_EQ(entry1.sr1Exit, 128u);
    EXPECT_EQ(entry1.sr2Exit, 7u);
    EXPECT_EQ(entry1.flagsEntry, 0x3u);
    EXPECT_EQ(entry1.flagsExit, 0xFu);
    EXPECT_EQ(r.pathFlags, 0xBE0Fu);
    EXPECT_EQ(r.errorSr1, 0u);
    EXPECT_EQ(r.errorSr2, 0u);
}

TEST(ReportParser, AReadThatGaveUpAtTheStartKeepsItsMessageAndNeedsNoBlock)
{
    // The message stands on the header line itself, where a normal read goes on to its block and
    // its result. The log has neither block nor trace, yet `b` still follows and must be read.
    const std::string log = "starting Velquarin...\n\r\n\rI2Cdev (0xd0) reading 1 bytes from 0x6b...  !!!TO, "
                            "readBytes, Bus busy\n\rb:\t\t\t99\n\r";
    const Report r = parseReport(log);
    EXPECT_EQ(r.read.message, "!!!TO, readBytes, Bus busy");
    EXPECT_TRUE(r.read.messageOnHeaderLine);
    EXPECT_EQ(r.b, 99u);
    // Other parts may well be listed as missing, as this short log has no trace. What must not
    // appear is a transfer block field, because a read that gave up never prints one.
    for (const std::string& missing : r.missing) {
        EXPECT_EQ(missing.find("transfer block"), std::string::npos) << missing;
    }
}

// The parameter is a base name: "healthy" reads healthy.log and is compared with
// healthy.decoded.txt.
class DecodedText : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodedText, MatchesTheGoldenText)
{
    const std::string name = GetParam();
    EXPECT_EQ(console::textReport(parseReport(savedLog(name + ".log")), nullptr, false),
              savedLog(name + ".decoded.txt"));
}

INSTANTIATE_TEST_SUITE_P(SavedLogs, DecodedText, ::testing::Values("healthy", "nack-address"),
                         velquarin_test::ValueName());

// Shortens the log step by step and checks that no cut passes for a whole report or changes a
// value.
TEST(DamagedLog, CutAtEveryLineIsPartialWithEveryValueReadRight)
{
    const std::string log = savedLog("healthy.log");
    const Report full = parseReport(log);
    const std::vector<size_t> ends = lineEnds(log);
    // The last line feed ends the report (only its CR follows).
    for (size_t i = 0; i + 1 < ends.size(); i++) {
        // Two cuts for each step: right after line i, and inside line i + 1 with its LF and the
        // character before it gone. For "b:\t\t\t64\n" the second leaves "b:\t\t\t6", which looks
        // like a valid value but is the wrong one.
        for (const size_t cut : {ends[i], ends[i + 1] - 2}) {
            const Report r = parseReport(log.substr(0, cut));
            EXPECT_NE(r.completeness, Completeness::Complete) << "cut at byte " << cut;
            EXPECT_FALSE(r.missing.empty());
            expectNoInventedValue(r, full, static_cast<int>(cut));
        }
    }
    // The report counts as complete at its last LF, without waiting for the CR behind it.
    EXPECT_EQ(parseReport(log.substr(0, ends.back())).completeness, Completeness::Complete);
}

TEST(DamagedLog, ALastLineCutInsideItsValueIsNotTrusted)
{
    const std::string log = savedLog("healthy.log");
    const size_t b = log.find("b:\t\t\t64");
    ASSERT_NE(b, std::string::npos);
    // "b:" and three tabs take 5 bytes, so 6 bytes keep just the first digit. With no LF after it,
    // nothing tells whether more digits were to come, so the value is dropped instead of read as
    // 6.
    const Report r = parseReport(log.substr(0, b + 6));  // "b:\t\t\t6"
    EXPECT_FALSE(r.b);
    ASSERT_FALSE(r.notes.empty());
    // The note shows the tabs escaped, so that the cut text can be read in a terminal.
    EXPECT_EQ(r.notes.back(), "the last line is cut off: \"b:\\t\\t\\t6\"");
}

TEST(DamagedLog, ALostLineCostsOnlyItsOwnField)
{
    const std::string log = savedLog("healthy.log");
    // `line` is text that finds the line in the log, and `missing` is the one name the report must
    // then list.
    struct Case {
        const char* line;
        const char* missing;
    };
    const Case cases[] = {
        {"b:\t\t\t64", "b"},
        {"40. Done (1 read).", "the read's result"},
        {"regAddr:\t\t107", "transfer block regAddr"},
        {"ISRERROR", "the error capture (ISRERROR)"},
        {"starting Velquarin...", "the banner"},
    };
    const std::vector<size_t> ends = lineEnds(log);
    for (const Case& c : cases) {
        const size_t at = log.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        // Counts the line ends at or before `at`, which is the index of the line holding it. An
        // offset equal to a line end already belongs to the next line, hence upper_bound and not
        // lower_bound. With ends 2, 5 and 8, offset 3 gives index 1.
        const size_t index = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
        const Report r = parseReport(withoutLine(log, index));
        EXPECT_EQ(r.completeness, Completeness::Partial) << c.line;
        // Comparing the whole list shows that the loss does not spread to the fields on
        // neighbouring lines.
        EXPECT_EQ(r.missing, std::vector<std::string>{c.missing}) << c.line;
    }
}

TEST(DamagedLog, ARepeatedLineKeepsTheFirstValueAndSaysSo)
{
    std::string log = savedLog("healthy.log");
    const std::string line = "b:\t\t\t64\n\r";
    // The second value differs from the first, so the test can tell which of the two was kept.
    log.insert(log.find(line) + line.size(), "b:\t\t\t65\n\r");
    const Report r = parseReport(log);
    EXPECT_EQ(r.completeness, Completeness::Complete);
    EXPECT_EQ(r.b, 64u);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("repeats b"), std::string::npos) << r.notes[0];
}

TEST(DamagedLog, NoiseBytesCostTheLinesTheyHitAndInventNothing)
{
    const std::string clean = savedLog("healthy.log");
    const Report healthy = parseReport(clean);
    // A fixed seed yields the same sequence on each run, so a trial number in a failure message
    // can be reproduced.
    std::mt19937 random(20261216);
    for (int trial = 0; trial < 200; trial++) {
        std::string log = clean;
        // Runs from 1 to 30 bytes and starts over: trial 29 inserts 30, trial 30 inserts 1 again.
        const int bytes = 1 + trial % 30;
        for (int i = 0; i < bytes; i++) {
            // Noise that neither ends a line nor reads as a digit: a value it
            // hits becomes unreadable rather than another value.
            char noise = static_cast<char>(random() & 0xFF);
            if (noise == '\n' || (noise >= '0' && noise <= '9')) {
                noise = '\x7f';
            }
            // The modulus is size + 1 so that noise can also land behind the last byte. The size
            // is taken anew for each byte, as the log grows.
            log.insert(log.begin() + static_cast<std::ptrdiff_t>(random() % (log.size() + 1)), noise);
        }
        const Report r = parseReport(log);
        EXPECT_NE(r.completeness, Completeness::Unreadable) << "trial " << trial;
        // Checks both directions: a complete report lists nothing missing, and an incomplete one
        // names what it lacks. A trial may end either way, depending on the lines hit.
        EXPECT_EQ(r.completeness == Completeness::Complete, r.missing.empty()) << "trial " << trial;
        expectNoInventedValue(r, healthy, trial);
    }
}

TEST(DamagedLog, AWrongBaudRateIsUnreadableLineNoise)
{
    // The log belongs to 256000 baud, as the check after the loop shows. The nearest rate here,
    // 230400, is just 10 % lower and must still be recognised as noise.
    for (const unsigned baud : {115200u, 230400u, 57600u, 9600u}) {
        const std::string log = console_test::atWrongBaudRate(savedLog("healthy.log"), baud);
        const Report r = parseReport(log);
        EXPECT_EQ(r.completeness, Completeness::Unreadable) << baud;
        EXPECT_TRUE(r.lineNoise) << baud;
    }
    // The same receiver at the right rate reads the log unchanged.
    EXPECT_EQ(console_test::atWrongBaudRate(savedLog("healthy.log"), 256000), savedLog("healthy.log"));
}

TEST(DamagedLog, NothingOrAnotherFirmwareIsUnreadable)
{
    // An empty log, bare line ends and readable text from other firmware. None of them may be
    // called line noise, since that would point the user to the baud rate.
    for (const std::string& log : {std::string(), std::string("\n\r\n\r"),
                                  std::string("Hello from another board\r\nADC=1234\r\nuptime: 12 s\r\n")}) {
        const Report r = parseReport(log);
        EXPECT_EQ(r.completeness, Completeness::Unreadable);
        EXPECT_FALSE(r.lineNoise);
    }
    EXPECT_EQ(parseReport("Hello from another board\r\nADC=1234\r\nuptime: 12 s\r\n").unreadable.size(), 3u);
}

TEST(DamagedLog, AResetStartsTheReportAfresh)
{
    const std::string log = savedLog("healthy.log");
    // The first copy stops in mid-report, so the banner of the second arrives while the report is
    // unfinished.
    const std::string firstHalf = log.substr(0, log.find("SRx und"));
    const Report r = parseReport(firstHalf + log);
    EXPECT_EQ(r.completeness, Completeness::Complete);
    // The single note is the reset. Had the values of the first copy been kept, the lines of the
    // second would have added notes about repeats.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("the board was reset"), std::string::npos);
}

TEST(DamagedLog, ACaptureThatStartedMidReportMissesItsBeginning)
{
    const std::string log = savedLog("healthy.log");
    const Report r = parseReport(log.substr(log.find("b:\t\t\t64")));
    EXPECT_EQ(r.completeness, Completeness::Partial);
    EXPECT_EQ(r.b, 64u);
    EXPECT_EQ(r.missing.front(), "the banner");
    // The trace is printed after `b`, so a late start loses none of its entries.
    EXPECT_EQ(r.entries.size(), 6u);
}

// `size` is the number of bytes handed over per feed; it must not be 0, or the feeding loop would
// never advance.
struct Pieces {
    const char* log;
    size_t size;
};

class FedInPieces : public ::testing::TestWithParam<Pieces> {};

// A port delivers the report in chunks of any size: each byte is read once,
// and the report comes out as from the whole log.
TEST_P(FedInPieces, ReadsAsTheWholeLog)
{
    const std::string log = savedLog(GetParam().log);
    console::ReportParser parser;
    for (size_t at = 0; at < log.size(); at += GetParam().size) {
        // substr stops at the end of the log, so the last piece may be shorter. Size 1 parts even
        // the LF from its CR and splits each value of several digits.
        parser.feed(std::string_view(log).substr(at, GetParam().size));
    }
    const Report pieces = parser.report();
    const Report whole = parseReport(log);
    EXPECT_EQ(console::textReport(pieces, nullptr, false), console::textReport(whole, nullptr, false));
    EXPECT_EQ(pieces.completeness, Completeness::Complete);
    EXPECT_EQ(parser.bytes(), log.size());
    EXPECT_EQ(parser.noiseBytes(), 0u);
    // Every line that is not empty is a line of the report.
    EXPECT_EQ(parser.reportLines(), 95u);
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, FedInPieces,
                         ::testing::Values(Pieces{"healthy.log", 1}, Pieces{"healthy.log", 2}, Pieces{"healthy.log", 7},
                                           Pieces{"healthy.log", 64}, Pieces{"healthy.log", 4096},
                                           Pieces{"nack-address.log", 1}, Pieces{"nack-address.log", 13}),
                         [](const ::testing::TestParamInfo<Pieces>& tested) {
                             // Test names may hold only letters, digits and underscores, so the
                             // file name with its dot and hyphen is replaced: 64 bytes of
                             // healthy.log becomes HealthyBy64.
                             const std::string name = tested.param.log;
                             return (name == "healthy.log" ? std::string("Healthy") : std::string("NackAddress")) +
                                    "By" + std::to_string(tested.param.size);
                         });

TEST(BoundedLog, NoiseKeepsAFewUnreadableLinesAndCountsTheRest)
{
    std::mt19937 random(7);
    std::string noise;
    size_t lines = 0;
    // One MiB of random bytes has an LF about once in 256, so roughly 4000 lines, far more than a
    // report should hold on to.
    while (noise.size() < (1u << 20)) {
        const char c = static_cast<char>(random() & 0xFF);
        noise.push_back(c);
        lines += c == '\n' ? 1 : 0;
    }
    const Report r = parseReport(noise);
    EXPECT_EQ(r.completeness, Completeness::Unreadable);
    EXPECT_EQ(r.unreadable.size(), console::kKeptLines);
    EXPECT_GT(r.unreadableCount, console::kKeptLines);
    // An upper bound and not an equality, because a line can end without counting as unreadable,
    // for example an empty one.
    EXPECT_LE(r.unreadableCount, lines);
    EXPECT_TRUE(r.lineNoise);
}

TEST(BoundedLog, RepeatedLinesKeepAFewNotesAndCountTheRest)
{
    std::string log = savedLog("healthy.log");
    const std::string line = "b:\t\t\t64\n\r";
    std::string repeats;
    for (int i = 0; i < 1000; i++) {
        repeats += line;
    }
    log.insert(log.find(line) + line.size(), repeats);
    const Report r = parseReport(log);
    EXPECT_EQ(r.b, 64u);
    EXPECT_EQ(r.notes.size(), console::kKeptLines);
    // The first `b` is the value and the 1000 inserted ones are repeats. Each is either kept as a
    // note or counted as dropped.
    EXPECT_EQ(r.notes.size() + r.notesDropped, 1000u);
}

TEST(BoundedLog, AnOverlongLineIsOneUnreadableLineAndTheReportGoesOn)
{
    std::string log = savedLog("healthy.log");
    // The long line has its own line end, so `b` still starts on a fresh line behind it.
    log.insert(log.find("b:\t\t\t64"), std::string(100000, 'x') + "\n\r");
    const Report r = parseReport(log);
    EXPECT_EQ(r.completeness, Completeness::Complete);
    ASSERT_EQ(r.unreadable.size(), 1u);
    // Of the 100000 characters 80 are kept, and the dots mark the cut.
    EXPECT_EQ(r.unreadable[0].text, std::string(80, 'x') + "...");
    EXPECT_EQ(r.b, 64u);
}

struct RestartCase {
    const char* name;
    unsigned copies;       // of the report up to its start line, before the whole report
    unsigned restarts;
};

class Restarts : public ::testing::TestWithParam<RestartCase> {};

TEST_P(Restarts, CountEveryBannerThatStartedTheReportAfresh)
{
    const std::string log = savedLog("healthy.log");
    std::string restarted;
    for (unsigned i = 0; i < GetParam().copies; i++) {
        // Each copy holds a banner but stops before the start line. Four copies and the whole log
        // make five banners: the first begins the report and the other four restart it.
        restarted += log.substr(0, log.find("starting...-------------"));
    }
    const Report r = parseReport(restarted + log);
    EXPECT_EQ(r.restarts, GetParam().restarts);
    EXPECT_EQ(r.completeness, Completeness::Complete);
}

INSTANTIATE_TEST_SUITE_P(ResetLoops, Restarts,
                         ::testing::Values(RestartCase{"None", 0, 0}, RestartCase{"Once", 1, 1},
                                           RestartCase{"FourTimes", 4, 4}),
                         [](const ::testing::TestParamInfo<RestartCase>& tested) { return tested.param.name; });

// Each prefix ends just before the text searched for, so the stage is the one shown while that
// line is still awaited.
TEST(ReportStage, FollowsTheReportAsItArrives)
{
    const std::string log = savedLog("healthy.log");
    EXPECT_EQ(console::stageOf(parseReport("")), "waiting for the banner");
    EXPECT_EQ(console::stageOf(parseReport(log.substr(0, log.find("whileCount")))), "waiting 1 s for the read");
    // The stage names the index of the last entry read, not a count: six entries are numbered 0 to
    // 5.
    EXPECT_EQ(console::stageOf(parseReport(log.substr(0, log.find("ISR_I2C_DebugFlags")))), "trace entry 5");
    EXPECT_EQ(console::stageOf(parseReport(log)), "complete");
}

}  // namespace
