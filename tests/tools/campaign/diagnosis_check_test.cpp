// The campaign's check of the console's diagnosis: hand-made runs, each
// with a diagnosis that says something the run shows or disproves, and the
// contradictions (or the unseen misbehaviours) the check must find.
#include "tools/campaign/diagnosis_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/firmware_board.h"
#include "tests/tools/campaign/simulated_run.h"

namespace {

using campaign_test::SimulatedRun;
using console::VerdictKind;

// A diagnosis in the short form the table needs; diagnosis() expands it into the
// console::Diagnosis that checkDiagnosis() takes.
struct Said {
    VerdictKind kind;
    const char* id;
    const char* verdict;
    std::vector<const char*> findings;

    console::Diagnosis diagnosis() const
    {
        console::Diagnosis d;
        d.kind = kind;
        d.id = id;
        d.verdict = verdict;
        for (const char* f : findings) {
            // One name fills the first three fields of the finding, so a case lists it once.
            d.findings.push_back({f, f, f, "check"});
        }
        return d;
    }
};

// Agrees with the unchanged SimulatedRun, whose result line says 40 (hex) and whose b is 64.
const Said kReadOk{VerdictKind::ReadOk, "read-ok", "read OK: register 0x6b = 0x40", {}};

// Turns the healthy run into a failed one, with b at 99 instead of the byte read. A nonzero
// errorSr1 also lights the LED and counts one error interrupt request; 0 is used for the time-outs
// and leaves both off.
void failedRead(SimulatedRun& run, const std::string& verdict, unsigned errorSr1)
{
    run.verdict = verdict;
    run.b = 99;
    run.errorSr1 = errorSr1;
    run.led = errorSr1 != 0;
    run.errorRequests = errorSr1 != 0 ? 1 : 0;
}

void refusedRegister(SimulatedRun& run)
{
    failedRead(run, "  !!!ERR, readBytes, bus error", 1024);
    // The device acknowledges its address (208) and refuses the register number (107, 0x6b), so
    // the NACK belongs to the register phase. The two cases on this run differ in the phase their
    // diagnosis names.
    run.wire = nlohmann::json::parse(R"([
        {"ns": 1, "kind": "start"}, {"ns": 2, "kind": "address", "value": 208, "ack": true},
        {"ns": 3, "kind": "data", "value": 107, "ack": false}, {"ns": 4, "kind": "stop"}])");
}

// The change edits a default SimulatedRun, and said is the diagnosis held against it. The
// contradictions must match in number and order, each by its prefix, while unseen is compared
// whole.
struct Case {
    const char* name;
    std::function<void(SimulatedRun&)> change;
    Said said;
    std::vector<std::string> contradictions;  // each a prefix, in the order found
    std::vector<std::string> unseen;
};

// Several rows share a run and differ in what is said about it. One mistake can give more than one
// contradiction: calling SR1 512 a bus error leaves out 'arbitration-lost', invents 'bus-error'
// and does not name the console's message.
const Case kCases[] = {
    {"ReadOkForAHealthyRead", [](SimulatedRun&) {}, kReadOk, {}, {}},
    {"ReadOkForAFailedRead", [](SimulatedRun& r) { failedRead(r, "  !!!ERR, readBytes, bus error", 1024); },
     kReadOk,
     {"a read verdict for a read that failed with '!!!ERR, readBytes, bus error'",
      "a verdict that does not name '!!!ERR, readBytes, bus error'", "no NACK finding for SR1 1024"},
     {}},
    {"FailureForASuccessfulRead", [](SimulatedRun&) {},
     {VerdictKind::ReadFailed, "address-nack", "the device did not acknowledge its address", {"address-nack"}},
     {"a failure for a read that succeeded", "an invented NACK finding for SR1 0"},
     {}},
    {"ReadOkWithoutTheResult",
     [](SimulatedRun& r) {
         // With an empty verdict and the truncation, build() ends the console right after the
         // read's header line.
         r.verdict = "";
         r.verdictOnHeaderLine = true;
         r.truncatedAfterRead = true;
     },
     kReadOk, {"a read verdict for a report without the read's result"}, {}},
    {"AFailureWithoutTheResult",
     [](SimulatedRun& r) {
         r.verdict = "";
         r.verdictOnHeaderLine = true;
         r.truncatedAfterRead = true;
     },
     {VerdictKind::ReadFailed, "bus-busy", "the bus stayed busy", {"bus-busy"}},
     {"no 'incomplete' verdict for a report without the read's result"},
     {}},
    {"ReadOkForAnotherValue",
     [](SimulatedRun& r) {
         // 63 is hex for 99, so the console's line and b agree and the diagnosis alone is wrong.
         r.verdict = "63. Done (1 read).";
         r.b = 99;
     },
     kReadOk, {"read OK for a value other than 0x40", "no value finding for 99"}, {}},
    {"AnotherValueWithItsFinding",
     [](SimulatedRun& r) {
         // The same run as in the row before, now with the value and the finding that fit it, so
         // nothing is contradicted.
         r.verdict = "63. Done (1 read).";
         r.b = 99;
     },
     {VerdictKind::ReadValue, "unexpected-value", "read done, but register 0x6b = 0x63, not 0x40",
      {"unexpected-value"}},
     {},
     {}},
    {"ArbitrationCalledABusError", [](SimulatedRun& r) { failedRead(r, "  !!!ERR, readBytes, bus error", 512); },
     {VerdictKind::ReadFailed, "bus-error", "a START or STOP in the middle of a byte (bus error)", {"bus-error"}},
     {"a verdict that does not name", "no finding 'arbitration-lost' for SR1 512",
      "an invented finding 'bus-error' for SR1 512"},
     {}},
    {"NackInAnotherPhaseThanTheWire", refusedRegister,
     {VerdictKind::ReadFailed, "address-nack", "the device did not acknowledge its address", {"address-nack"}},
     {"'address-nack' where the wire shows 'register-nack'"},
     {}},
    {"NackInThePhaseTheWireShows", refusedRegister,
     {VerdictKind::ReadFailed, "register-nack", "the device acknowledged its address but not the register number",
      {"register-nack"}},
     {},
     {}},
    {"TimeOutCalledABusyBus", [](SimulatedRun& r) { failedRead(r, "  !!!TO, readBytes, i2cBusyFlag", 0); },
     {VerdictKind::ReadFailed, "bus-busy", "the bus stayed busy", {"bus-busy"}},
     {"a verdict that does not name '!!!TO, readBytes, i2cBusyFlag'"},
     {}},
    {"ReadOkInTheTextOfAFailure", [](SimulatedRun& r) { failedRead(r, "  !!!TO, readBytes, i2cBusyFlag", 0); },
     {VerdictKind::ReadFailed, "transfer-timeout", "read OK, but slowly", {"transfer-timeout"}},
     {"'read OK' in a verdict that is not one"},
     {}},
    {"DeadCrystalOnAOneMillisecondTick", [](SimulatedRun&) {},
     {VerdictKind::ReadOk, "read-ok", "read OK: register 0x6b = 0x40; the 8 MHz crystal did not start",
      {"crystal-dead"}},
     {"a dead crystal named while the tick ran at 1.000000 ms"},
     {}},
    {"DeadCrystalTheReportCannotShow", [](SimulatedRun& r) { r.tickNs = 9e6; }, kReadOk, {},
     {"a dead crystal, the storm not measurable"}},
};

class DiagnosisCheckTest : public ::testing::TestWithParam<Case> {};

// Builds the changed run, lets judge() read it first because checkDiagnosis() takes that verdict
// as input, then compares the returned lists with the row.
TEST_P(DiagnosisCheckTest, FindsWhatTheRunDisprovesAndWhatItCannotShow)
{
    SimulatedRun run;
    GetParam().change(run);
    const campaign::RunInput input = run.build();
    const campaign::Verdict judged = campaign::judge(input);
    const campaign::DiagnosisCheck check = campaign::checkDiagnosis(input, judged, GetParam().said.diagnosis());
    // An assertion and not an expectation, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(check.contradictions.size(), GetParam().contradictions.size())
        << (check.contradictions.empty() ? "" : check.contradictions.front());
    for (size_t i = 0; i < check.contradictions.size(); i++) {
        // With position 0, rfind() can match just at the start, so this tests for a prefix.
        EXPECT_EQ(check.contradictions[i].rfind(GetParam().contradictions[i], 0), 0u) << check.contradictions[i];
    }
    EXPECT_EQ(check.unseen, GetParam().unseen);
    // build() writes the same sda-stuck line to stderr for each run, whatever the case changes.
    EXPECT_EQ(check.schedule, std::vector<std::string>{"sda-stuck"});
}

INSTANTIATE_TEST_SUITE_P(Table, DiagnosisCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(DiagnosisCheck, ReadsTheScheduleFromTheRunsStderr)
{
    // The indented lines name the misbehaviours; the seed line and the tool's closing line must
    // yield nothing. The number is kept for device-nack but not for the glitch's edge #3.
    const std::string errors = "chaos: seed 12, 3 misbehaviours\n"
                               "chaos:   start-stop-glitch: SDA pulled low 78.026 us after SCL's rising edge #3\n"
                               "chaos:   device-nack: the MPU-6050 refuses its acknowledge #2 (0 = its first address)\n"
                               "chaos:   crystal-dead: the crystal never starts\n"
                               "velquarin-sim: parked after 36.9 s board time, 1 instructions, LED on\n";
    EXPECT_EQ(campaign::scheduleOf(errors),
              (std::vector<std::string>{"start-stop-glitch", "device-nack #2", "crystal-dead"}));
}

// Every emulated condition's log, cut before its result, is incomplete.
TEST(DiagnosisCheck, EveryConditionsLogCutBeforeItsResultIsIncomplete)
{
    std::vector<console::ModelRun> models;
    ASSERT_TRUE(console::runModels(velquarin_test::firmwarePath(), 2, models).isOk());
    for (const console::ModelRun& m : models) {
        campaign::RunInput run;
        run.console = m.console;
        campaign::Verdict judged;
        // Without a message the read returned a value, and its echoed digits are put back into the
        // form of the result line, such as "40. Done (1 read).". In that case echoed must be set,
        // as it is dereferenced.
        judged.read = m.report.read.message ? *m.report.read.message : *m.report.read.echoed + ". Done (1 read).";
        EXPECT_EQ(campaign::checkCuts(run, judged, models), std::vector<std::string>{}) << m.condition->id;
    }
}

}  // namespace
