// The diagnosis, evidence first: every condition the emulator offers is
// diagnosed as itself; reports cut before their result, reads of other
// values, error captures in every phase and CPU speeds in every band get the
// verdict their own lines support, and no verdict contradicts a line printed
// with it.
#include "tools/console/diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/firmware_board.h"
#include "tests/tools/console/console_logs.h"
#include "tools/console/conditions.h"
#include "tools/console/output.h"

namespace {

using console::Diagnosis;
using console::ModelRun;
using console::VerdictKind;
using velquarin_test::nameValue;

// Fixture for the tests that compare a report with the emulator's conditions. A log's text goes
// through parseReport to diagnose, together with one emulated run per condition. Those runs are
// made once for the suite and handed out as const, so no test can change what another one sees.
class Diagnosing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        models_ = new std::vector<ModelRun>();
        // Runs the firmware image under the known conditions and fills the vector. The tests rely
        // on it being complete, so a failed run is reported here with the emulator's own message.
        const sim::Status ran = console::runModels(velquarin_test::firmwarePath(), 2, *models_);
        ASSERT_TRUE(ran.isOk()) << ran.message();
    }
    static void TearDownTestSuite()
    {
        // A ranking entry reaches its ModelRun through a pointer, so the vector has to outlive the
        // Diagnosis objects made from it; freeing it after the last test of the suite ensures
        // that.
        delete models_;
        models_ = nullptr;
    }
    static const std::vector<ModelRun>& models() { return *models_; }
    // `end` tells the diagnosis how the capture stopped. It changes the wording for reports
    // without a result, so most callers can leave the default.
    static Diagnosis diagnoseLog(const std::string& log, console::CaptureEnd end = console::CaptureEnd::EndOfLog)
    {
        return console::diagnose(console::parseReport(log), models(), end);
    }

private:
    static std::vector<ModelRun>* models_;
};

// A static data member that isn't inline needs this definition outside the class. It stays null
// until SetUpTestSuite runs.
std::vector<ModelRun>* Diagnosing::models_ = nullptr;

// The evidence alone, without the emulator's conditions (and their runs).
Diagnosis fromEvidence(const std::string& log)
{
    // With an empty model list there is nothing to rank against, so the verdict and findings rest
    // on the report's own lines. These tests therefore need no emulator runs for comparison.
    return console::diagnose(console::parseReport(log), {});
}

// Several conditions can produce the same report, for example nack-address, no-device and
// ad0-high. One of them becomes `condition` and the others land in `equally`, so a test must
// accept either place. A null `condition` is allowed and simply doesn't match.
bool namedBy(const Diagnosis& d, const std::string& id)
{
    if (d.condition != nullptr && d.condition->id == id) {
        return true;
    }
    return std::any_of(d.equally.begin(), d.equally.end(), [&](const console::Condition* c) { return c->id == id; });
}

// Keeps the order of the findings. The tests compare the whole list, so an extra finding or a
// changed order fails as well as a missing one.
std::vector<std::string> findingIds(const Diagnosis& d)
{
    std::vector<std::string> ids;
    for (const console::Finding& f : d.findings) {
        ids.push_back(f.id);
    }
    return ids;
}

// The image run on the emulated board under `options`: its console log.
std::string emulatedLog(const sim::BoardOptions& options)
{
    std::string log;
    const sim::Status ran = console::runImage(velquarin_test::firmwarePath(), options, log);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(ran.isOk()) << ran.message();
    return log;
}

// `log` with the name/value line `name: from` (the first after `after`) reading `to`.
std::string withValue(std::string log, const std::string& name, int64_t from, int64_t to, const std::string& after = "")
{
    // `from` must be the value the log really holds: the search is for the complete line as
    // nameValue formats it. A wrong `from` fails the test instead of quietly leaving the log as it
    // was.
    const std::string line = nameValue(name, from);
    // `after` is needed for names that aren't unique, such as "1", where "ISRERROR" moves the
    // search on to the error capture. If `after` itself isn't found, the search starts at npos,
    // finds nothing and the check below fails.
    const size_t at = log.find(line, after.empty() ? 0 : log.find(after));
    EXPECT_NE(at, std::string::npos) << name << " " << from;
    return at == std::string::npos ? log : log.replace(at, line.size(), nameValue(name, to));
}

// One row per condition id. The verdict line is left null where another row already covers the
// same wording, as for no-device and ad0-high.
struct Expected {
    VerdictKind kind;
    const char* id;
    const char* verdict;            // the whole verdict line; null: not checked
    const char* firstDifferenceAt;  // from the healthy board; "" for none
};

// What a person at a board in each condition reads.
const std::map<std::string, Expected> kExpected = {
    {"healthy", {VerdictKind::ReadOk, "read-ok", "read OK: register 0x6b = 0x40", ""}},
    {"hse-dead",
     {VerdictKind::ReadOk, "read-ok",
      "read OK: register 0x6b = 0x40; the 8 MHz crystal did not start (the CPU ran on the internal oscillator)", ""}},
    {"nack-address",
     {VerdictKind::ReadFailed, "address-nack", "the device did not acknowledge its address", "entry 1"}},
    {"no-device", {VerdictKind::ReadFailed, "address-nack", nullptr, "entry 1"}},
    {"ad0-high", {VerdictKind::ReadFailed, "address-nack", nullptr, "entry 1"}},
    {"nack-data",
     {VerdictKind::ReadFailed, "register-nack", "the device acknowledged its address but not the register number",
      "error capture"}},
    {"sda-low",
     {VerdictKind::ReadFailed, "bus-busy", "the bus stayed busy: SDA or SCL held low before the START", "the read"}},
    {"scl-stretch",
     {VerdictKind::ReadFailed, "transfer-timeout", "the transfer did not end within the read's 1000 ms budget",
      "the read's result"}},
    {"arbitration",
     {VerdictKind::ReadFailed, "arbitration-lost", "arbitration lost (ARLO): another master, or a glitch on SDA",
      "entry 1"}},
    {"bus-error",
     {VerdictKind::ReadFailed, "bus-error", "a START or STOP in the middle of a byte (bus error)", "entry 1"}},
};

TEST_F(Diagnosing, EveryConditionIsDiagnosedAsItself)
{
    // Without this check a condition whose run is missing would go unnoticed, since the loop below
    // visits just the runs that exist.
    ASSERT_EQ(models().size(), console::conditions().size());
    for (const ModelRun& m : models()) {
        const std::string& id = m.condition->id;
        SCOPED_TRACE(id);
        ASSERT_EQ(m.report.completeness, console::Completeness::Complete);
        // The report is compared with a list that includes its own run, so the best distance must
        // be exactly 0. Conditions that look the same tie at 0, which is why namedBy is used here
        // and not `condition` alone.
        const Diagnosis d = console::diagnose(m.report, models());
        EXPECT_TRUE(namedBy(d, id)) << d.verdict;
        EXPECT_DOUBLE_EQ(d.ranking.front().distance, 0.0);
        const auto expected = kExpected.find(id);
        // A newly added condition fails here until it gets a row in kExpected.
        ASSERT_NE(expected, kExpected.end()) << "a condition without an expected verdict";
        EXPECT_EQ(d.kind, expected->second.kind) << d.verdict;
        EXPECT_EQ(d.id, expected->second.id);
        if (expected->second.verdict != nullptr) {
            EXPECT_EQ(d.verdict, expected->second.verdict);
        }
        // No difference is an empty optional, written "" in the table. That holds for the healthy
        // board and also for hse-dead, whose dead crystal shows up in the verdict and not as a
        // first difference.
        EXPECT_EQ(d.fromHealthy ? d.fromHealthy->where : "", expected->second.firstDifferenceAt);
        for (const console::Finding& f : d.findings) {
            // A finding without advice on what to check would leave the reader with nothing to do.
            EXPECT_FALSE(f.check.empty()) << f.id;
        }
    }
}

TEST_F(Diagnosing, AnAddressNackNamesTheEntryWhereItDepartsAndWhy)
{
    const Diagnosis d = diagnoseLog(console_test::savedLog("nack-address.log"));
    // A refused address looks the same whether the device is faulty, absent or set to another
    // address, so all three conditions must be offered.
    EXPECT_TRUE(namedBy(d, "nack-address"));
    EXPECT_TRUE(namedBy(d, "no-device"));
    EXPECT_TRUE(namedBy(d, "ad0-high"));
    // The optional is read in the lines below, so the test has to stop here if it is empty.
    ASSERT_TRUE(d.fromHealthy);
    EXPECT_EQ(d.fromHealthy->where, "entry 1");
    // `board` is what this report shows and `model` what the healthy run shows at the same place.
    // After the refused address there is no ADDR event, so the board has no entry 1 where the
    // model has ADDR|TxE.
    EXPECT_EQ(d.fromHealthy->board, "not recorded (no such interrupt)");
    EXPECT_EQ(d.fromHealthy->model, "SR1 ADDR|TxE, address acknowledged (ADDR)");
    EXPECT_EQ(d.fromHealthy->meaning, "the device did not acknowledge its address");
}

TEST_F(Diagnosing, TheEventCountOfAnotherCpuDoesNotChangeTheVerdict)
{
    // A chip with flash wait states takes fewer TxE interrupts than the model.
    console::Report board = console::parseReport(console_test::savedLog("healthy.log"));
    for (const uint32_t count : {900u, 1613u, 4000u}) {
        // The parsed field is changed, not the log text, so everything else in the report still
        // matches the healthy run and the count is the one thing that differs.
        board.eventCount = count;
        const Diagnosis d = console::diagnose(board, models());
        EXPECT_EQ(d.condition->id, "healthy") << count;
        EXPECT_EQ(d.kind, VerdictKind::ReadOk) << count;
    }
}

TEST_F(Diagnosing, APartialReportIsDiagnosedAsFarAsItGoesAndSaysSo)
{
    const std::string log = console_test::savedLog("healthy.log");
    // The cut falls at the heading of trace entry 3. The result line has arrived by then, so the
    // read still counts as OK and the verdict just adds that the report is partial.
    const Diagnosis d =
        diagnoseLog(log.substr(0, log.find("SRx und i2cDebug_DebugFlags bei i2c1_EV_ISR_Count:\t3")));
    EXPECT_EQ(d.kind, VerdictKind::ReadOk);
    EXPECT_EQ(d.verdict, "read OK: register 0x6b = 0x40 (from a partial report)");

    // Cut before its error capture: the trace so far fits a refused address.
    const std::string nack = console_test::savedLog("nack-address.log");
    // Cutting at "b:" also removes the error capture after it. Without the captured SR1 the
    // verdict may not say which error it was, although the trace still ranks nack-address among
    // the matches.
    const Diagnosis cut = diagnoseLog(nack.substr(0, nack.find("b:")));
    EXPECT_TRUE(namedBy(cut, "nack-address")) << cut.verdict;
    EXPECT_EQ(cut.verdict, "the read ended on an error; the error capture did not arrive (from a partial report)");
}

TEST_F(Diagnosing, AReportLikeNoModelNamesNoConditionButEveryFinding)
{
    // A healthy trace with an error capture no fault produces: OVR, BERR and
    // TIMEOUT after the read, and a b the echo does not show.
    console::Report board = console::parseReport(console_test::savedLog("healthy.log"));
    // Bits 11, 8 and 14 are OVR, BERR and TIMEOUT. Of these, BERR alone leads to a finding in the
    // list below.
    board.errorSr1 = (1u << 11) | (1u << 8) | (1u << 14);
    // The result line still reports 0x40, that is 64, so 17 produces the echo-b-mismatch finding.
    board.b = 17;
    const Diagnosis d = console::diagnose(board, models());
    EXPECT_EQ(d.condition, nullptr) << d.verdict;
    EXPECT_EQ(findingIds(d), (std::vector<std::string>{"echo-b-mismatch", "bus-error"}));
}

// `log` is the text that arrived and `end` the way the capture stopped; the same text gives a
// different verdict for a different `end`.
struct CutCase {
    const char* name;
    std::string log;
    console::CaptureEnd end;
    const char* verdict;
};

// Captures that end before the read's result: every one is incomplete and
// says what arrived last, whatever the conditions' distances would rank.
TEST_F(Diagnosing, AReportWithoutItsResultIsIncompleteAndSaysWhatCameLast)
{
    const std::string log = console_test::savedLog("healthy.log");
    const std::string untilStart = log.substr(0, log.find("starting...-------------"));
    // "rxRemainCount" is the sixth of the transfer block's eight values, so five of them remain,
    // as the expected texts say.
    const std::string block = log.substr(0, log.find("rxRemainCount"));
    // The line ends in "\n\r", in that order, and has to match the log byte for byte. If it isn't
    // found, erase throws std::out_of_range and the test fails instead of running on an uncut log.
    const std::string resultLine = "40. Done (1 read).\n\r";
    std::string lostResult = log;
    lostResult.erase(lostResult.find(resultLine), resultLine.size());
    std::string resetLoop;
    // Four banners make three restarts, because the first one is the normal start.
    for (int i = 0; i < 4; i++) {
        resetLoop += untilStart;
    }
    using console::CaptureEnd;
    // "ResultLineLost" keeps everything else, including b. The diagnosis must still be incomplete:
    // a success may not be concluded from b when the result line is absent.
    const CutCase cases[] = {
        {"BannerOnly", log.substr(0, log.find("I2C1::init()")), CaptureEnd::EndOfLog,
         "incomplete: no result captured (the log ends after the banner) (from a partial report)"},
        {"AfterTheSetUpLine", untilStart, CaptureEnd::EndOfLog,
         "incomplete: no result captured (the log ends after the bus set-up line) (from a partial report)"},
        {"AfterTheStartLine", log.substr(0, log.find("i2c1_EV_ISR_Count")), CaptureEnd::EndOfLog,
         "incomplete: no result captured (the log ends after the start line) (from a partial report)"},
        {"InsideTheTransferBlock", block, CaptureEnd::EndOfLog,
         "incomplete: no result captured (the log ends after the transfer block (5 of its 8 values)) (from a "
         "partial report)"},
        {"PortClosedInsideTheBlock", block, CaptureEnd::PortClosed,
         "incomplete: no result captured (the port closed before the result) (from a partial report)"},
        {"SilenceInsideTheBlock", block, CaptureEnd::Silence,
         "incomplete: no result captured (nothing came after the transfer block (5 of its 8 values)) (from a "
         "partial report)"},
        {"ResetLoop", resetLoop, CaptureEnd::EndOfLog,
         "incomplete: no result captured (the log ends after the bus set-up line); the board restarted 3 times (from a "
         "partial report)"},
        {"ResultLineLost", lostResult, CaptureEnd::EndOfLog,
         "incomplete: no result captured (the read's result line did not arrive intact) (from a partial report)"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis d = diagnoseLog(c.log, c.end);
        EXPECT_EQ(d.kind, VerdictKind::Incomplete);
        EXPECT_EQ(d.id, "incomplete");
        EXPECT_EQ(d.verdict, c.verdict);
        // front() on an empty vector is undefined behaviour, so the test stops here if there are
        // no findings.
        ASSERT_FALSE(d.findings.empty());
        EXPECT_EQ(d.findings.front().id, "no-result");
        const std::string text = console::textReport(console::parseReport(c.log), &d, false);
        // The printed report is checked too: neither a success nor "check: nothing" may appear
        // anywhere in it when the result is unknown.
        EXPECT_EQ(text.find("read OK"), std::string::npos) << text;
        EXPECT_EQ(text.find("check: nothing"), std::string::npos) << text;
    }
}

struct ValueCase {
    const char* name;
    std::string log;
    VerdictKind kind;
    std::vector<std::string> findings;
    const char* verdict;
};

// Reads that succeeded: only 0x40, the part's value after reset, is read OK;
// any other value, and a b that disagrees with the echo, is a finding.
TEST_F(Diagnosing, AReadOfAnotherValueOrAnEchoThatDisagreesIsAFinding)
{
    // Makes the emulated device answer with `value` and returns the log of a complete run, so the
    // result line, b and the trace agree with each other.
    const auto readingValue = [](uint8_t value) {
        sim::BoardOptions options;
        options.deviceFaults.data = value;
        return emulatedLog(options);
    };
    const std::string healthy = console_test::savedLog("healthy.log");
    // In the last two cases the result line still says 0x40 and b alone is edited, to 65 and to
    // 99. The kind stays ReadOk because it follows the result line; the disagreement is added as a
    // finding.
    const ValueCase cases[] = {
        {"Awake0x00", readingValue(0x00), VerdictKind::ReadValue, {"unexpected-value"},
         "read done, but register 0x6b = 0x00, not 0x40"},
        {"ClockSource0x41", readingValue(0x41), VerdictKind::ReadValue, {"unexpected-value"},
         "read done, but register 0x6b = 0x41, not 0x40"},
        {"NobodyDriving0xff", readingValue(0xFF), VerdictKind::ReadValue, {"unexpected-value"},
         "read done, but register 0x6b = 0xff, not 0x40"},
        // 0x63 is 99, the preset of b: here b holds the byte read, not a failure.
        {"TheValueOfThePreset0x63", readingValue(0x63), VerdictKind::ReadValue, {"unexpected-value"},
         "read done, but register 0x6b = 0x63, not 0x40"},
        {"BDisagreesWithTheEcho", withValue(healthy, "b", 64, 65), VerdictKind::ReadOk, {"echo-b-mismatch"},
         "read OK: register 0x6b = 0x40; b and the read's result disagree"},
        {"BStillThePresetAfterSuccess", withValue(healthy, "b", 64, 99), VerdictKind::ReadOk, {"echo-b-mismatch"},
         "read OK: register 0x6b = 0x40; b and the read's result disagree"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis d = diagnoseLog(c.log);
        EXPECT_EQ(d.kind, c.kind) << d.verdict;
        EXPECT_EQ(findingIds(d), c.findings);
        EXPECT_EQ(d.verdict, c.verdict);
    }
}

TEST(DiagnosisEvidence, BTellsTheValueReadFromThePresetByTheResultLine)
{
    sim::BoardOptions options;
    options.deviceFaults.data = 0x63;
    // b is 99 in both logs, so its number can't decide. This log reports a completed read, which
    // makes 0x63 the byte read; in the other the read failed, so the same number is the untouched
    // preset.
    EXPECT_EQ(console::bMeaning(console::parseReport(emulatedLog(options))), "0x63, the byte read");
    EXPECT_EQ(console::bMeaning(console::parseReport(console_test::savedLog("nack-address.log"))),
              "the value preset before the read, so the read failed");
}

struct ErrorCase {
    const char* name;
    std::string log;
    VerdictKind kind;
    std::vector<std::string> findings;
};

// The error capture names the error, and AF is placed by the path: the
// verdict never says another phase or another error than the capture.
TEST_F(Diagnosing, TheErrorCaptureNamesTheErrorAndThePathPlacesTheNack)
{
    // `acknowledge` counts the device's acknowledges from 0: its address for writing, the register
    // number, then its address for reading.
    const auto refusing = [](unsigned acknowledge) {
        sim::BoardOptions options;
        options.deviceFaults.nackAcknowledge = acknowledge;
        return emulatedLog(options);
    };
    // Both faults are active, but the expected list holds arbitration-lost alone: the refused
    // address must not be reported beside it.
    sim::BoardOptions both;
    both.competingMaster = true;
    both.deviceFaults.nackAddress = true;
    const std::string healthy = console_test::savedLog("healthy.log");
    // SR1 value 512 is ARLO, and 768 is 512 + 256, ARLO with BERR. These edits leave the healthy
    // result line alone, so the errors are findings beside a successful read.
    const ErrorCase cases[] = {
        {"AddressForWriting", refusing(0), VerdictKind::ReadFailed, {"address-nack"}},
        {"RegisterNumber", refusing(1), VerdictKind::ReadFailed, {"register-nack"}},
        {"AddressForReading", refusing(2), VerdictKind::ReadFailed, {"read-address-nack"}},
        {"AnotherMaster", emulatedLog(both), VerdictKind::ReadFailed, {"arbitration-lost"}},
        // An error after a read that succeeded: named, and the read stays OK.
        {"ArbitrationAfterTheRead", withValue(healthy, "1", 0, 512, "ISRERROR"), VerdictKind::ReadOk,
         {"arbitration-lost"}},
        {"ArloAndBerrTogether", withValue(healthy, "1", 0, 768, "ISRERROR"), VerdictKind::ReadOk,
         {"arbitration-lost", "bus-error"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis d = diagnoseLog(c.log);
        EXPECT_EQ(d.kind, c.kind) << d.verdict;
        EXPECT_EQ(findingIds(d), c.findings) << d.verdict;
        // A failed read takes its id from the first finding, so the order of the findings matters.
        // A successful read keeps "read-ok" whatever else was found.
        EXPECT_EQ(d.id, c.kind == VerdictKind::ReadOk ? "read-ok" : c.findings.front());
        if (d.fromHealthy) {
            // The first difference and the leading finding are printed in the same report, so they
            // must explain the failure in the same words.
            EXPECT_EQ(d.fromHealthy->meaning, d.findings.front().title);
        }
    }
}

// `events` replaces the interrupt count in the healthy log; `band` and `findings` are what that
// count alone must lead to.
struct ClockCase {
    uint32_t events;
    console::ClockBand band;
    std::vector<std::string> findings;
};

class ClockBands : public ::testing::TestWithParam<ClockCase> {};

// The storm's length against the register byte's 1.8 ms: a chip with flash
// wait states takes fewer interrupts than the emulator (1613) and is still
// on its crystal; the internal oscillator takes about a ninth; between the
// bands the report is unsure and says so without claiming either.
TEST_P(ClockBands, FollowTheCyclesEachStormInterruptTook)
{
    const ClockCase& c = GetParam();
    const std::string healthy = console_test::savedLog("healthy.log");
    // Just the count changes, while the time for the register byte stays the same, so fewer
    // interrupts mean more cycles for each. 173 against 1613 is about one ninth, which points to
    // the internal oscillator.
    const Diagnosis d = fromEvidence(withValue(healthy, "i2c1_EV_ISR_Count", 1613, c.events));
    EXPECT_EQ(d.evidence.clock.band, c.band) << d.evidence.clock.cyclesPerInterrupt;
    EXPECT_EQ(d.kind, VerdictKind::ReadOk);
    EXPECT_EQ(findingIds(d), c.findings);
    // The verdict may mention the crystal in the Internal band alone. An unsure clock is listed as
    // a finding but not claimed in the verdict line.
    EXPECT_EQ(d.verdict.find("crystal") != std::string::npos, c.band == console::ClockBand::Internal) << d.verdict;
    const std::string text = console::textReport(console::parseReport(healthy), &d, false);
    // "check: nothing" has to appear exactly when there are no findings, so an unsure clock also
    // gives the reader something to check.
    EXPECT_EQ(text.find("check: nothing") != std::string::npos, c.findings.empty()) << text;
}

// The cases bracket the limits: Crystal down to 400, Unsure at 300 and 240, Internal from 200
// down. The limits thus lie between 300 and 400 and between 200 and 240.
INSTANTIATE_TEST_SUITE_P(
    StormLengths, ClockBands,
    ::testing::Values(ClockCase{1613, console::ClockBand::Crystal, {}}, ClockCase{4000, console::ClockBand::Crystal, {}},
                      ClockCase{900, console::ClockBand::Crystal, {}}, ClockCase{400, console::ClockBand::Crystal, {}},
                      ClockCase{300, console::ClockBand::Unsure, {"clock-unsure"}},
                      ClockCase{240, console::ClockBand::Unsure, {"clock-unsure"}},
                      ClockCase{200, console::ClockBand::Internal, {"crystal-dead"}},
                      ClockCase{173, console::ClockBand::Internal, {"crystal-dead"}},
                      ClockCase{120, console::ClockBand::Internal, {"crystal-dead"}}),
    [](const ::testing::TestParamInfo<ClockCase>& tested) { return "Events" + std::to_string(tested.param.events); });

TEST(DiagnosisEvidence, NoStormNoClockVerdict)
{
    // The address was refused: the register byte never shifted out.
    const Diagnosis d = fromEvidence(console_test::savedLog("nack-address.log"));
    // Unknown differs from Unsure: there was no storm to measure, so no clock finding is added.
    EXPECT_EQ(d.evidence.clock.band, console::ClockBand::Unknown);
    EXPECT_EQ(findingIds(d), std::vector<std::string>{"address-nack"});
}

TEST(DiagnosisEvidence, ADeadCrystalBesideARefusedRegisterNumberIsTwoFindings)
{
    sim::BoardOptions options;
    options.clocks.hseDead = true;
    options.deviceFaults.nackRegister = true;
    const Diagnosis d = fromEvidence(emulatedLog(options));
    // The failed read comes first and the clock second, and the verdict joins the two with "; " in
    // that order. The clock can still be judged here because the register number was shifted out
    // before it was refused.
    EXPECT_EQ(findingIds(d), (std::vector<std::string>{"register-nack", "crystal-dead"}));
    EXPECT_EQ(d.verdict, "the device acknowledged its address but not the register number; the 8 MHz crystal did "
                         "not start (the CPU ran on the internal oscillator)");
}

TEST_F(Diagnosing, AFailureNoConditionExplainsNamesNoConditionAndGivesNoItsAdvice)
{
    // The error interrupt ended the read, but its capture shows only OVR.
    const std::string nack = console_test::savedLog("nack-address.log");
    // 1024 is AF and 2048 is OVR. The rest of the log still says that the read failed on an error,
    // so the capture no longer supports the cause.
    const std::string log = withValue(nack, "1", 1024, 2048, "ISRERROR");
    const Diagnosis d = diagnoseLog(log);
    EXPECT_EQ(d.kind, VerdictKind::NoMatch) << d.verdict;
    EXPECT_EQ(d.condition, nullptr);
    EXPECT_EQ(d.verdict, "the read failed (!!!ERR, readBytes, bus error) and no known condition matches");
    for (const console::Ranked& r : d.ranking) {
        // Being the nearest condition isn't enough: one that the evidence rules out may be ranked
        // but not named as the match.
        EXPECT_FALSE(r.allowed()) << r.model->condition->id;
    }
    const std::string text = console::textReport(console::parseReport(log), &d, false);
    EXPECT_EQ(text.find("the emulator shows the same"), std::string::npos) << text;
    EXPECT_NE(text.find("no emulated condition shows this (nearest: "), std::string::npos) << text;
}

TEST(DiagnosisEvidence, TheVerdictAndItsChecksComeBeforeTheDecoding)
{
    const std::string log = console_test::savedLog("nack-address.log");
    const Diagnosis d = fromEvidence(log);
    const std::string text = console::textReport(console::parseReport(log), &d, false);
    // rfind with position 0 can match at the very start alone, so this asks whether the text
    // begins with the verdict.
    EXPECT_EQ(text.rfind("Verdict: the device did not acknowledge its address\n  seen:  ", 0), 0u) << text;
    // If no check line were printed, find would return npos, the largest size_t, and the
    // comparison would fail.
    EXPECT_LT(text.find("  check: "), text.find("Report: complete"));
}

TEST(DiagnosisEvidence, AnUnreadableReportGetsNoCondition)
{
    // At 115200 baud one bit of the reader lasts 256000 / 115200, about 2.2 bits of the sender, so
    // the received bytes no longer resemble the report.
    const Diagnosis d =
        fromEvidence(console_test::atWrongBaudRate(console_test::savedLog("healthy.log"), 115200));
    EXPECT_EQ(d.kind, VerdictKind::Unreadable);
    EXPECT_EQ(d.condition, nullptr);
    EXPECT_EQ(d.verdict, "unreadable: line noise - is the terminal at 256000 baud, 8N1?");
    EXPECT_EQ(findingIds(d), std::vector<std::string>{"line-noise"});
}

}  // namespace
