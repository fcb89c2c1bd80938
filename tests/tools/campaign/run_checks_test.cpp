// The campaign's judgement of a run, on small hand-made runs: a healthy
// report and record, each case changing one thing a misbehaving bus or a
// broken firmware could change.
#include "tools/campaign/run_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/tools/campaign/simulated_run.h"

namespace {

using campaign_test::SimulatedRun;

// One row: the change made to a healthy SimulatedRun and the violations judge() must then report.
// Empty kinds mean that the run is acceptable, even if its read failed.
struct Case {
    const char* name;
    std::function<void(SimulatedRun&)> change;
    std::vector<std::string> kinds;  // the violations expected, in the order they are found
};

// A failed read leaves b at 99; FailureButBChanged expects any change of it to 0 to be a violation
// itself.
void failedRead(SimulatedRun& run, const std::string& verdict)
{
    run.verdict = verdict;
    run.b = 99;
}

// The LED, the error interrupt request and the SR1 value go together; the led cases below each
// break one of these links.
void busError(SimulatedRun& run)
{
    failedRead(run, "  !!!ERR, readBytes, bus error");
    run.led = true;
    run.errorRequests = 1;
    run.errorSr1 = 1024;
}

// Rows that index the wire rely on the order in healthyWire(): entry 4 is the read address and
// entry 5 the byte read.
const Case kCases[] = {
    {"HealthyRun", [](SimulatedRun&) {}, {}},
    {"TimeOutBeforeTheStart",
     [](SimulatedRun& r) {
         failedRead(r, "  !!!TO, readBytes, Bus busy");
         r.verdictOnHeaderLine = true;
         // One millisecond past the second is still accepted, while 20 ms past it is an overrun in
         // TimeOutLateByTwentyMilliseconds.
         r.readSeconds = 1.001;
     },
     {}},
    {"BusErrorWithLedAndErrorInterrupt", busError, {}},
    {"TimeOutLateByTwentyMilliseconds",
     [](SimulatedRun& r) {
         failedRead(r, "  !!!TO, readBytes, i2cBusyFlag");
         r.readSeconds = 1.02;
     },
     {"overrun"}},
    {"BudgetStretchesWithASlowTick",
     [](SimulatedRun& r) {
         failedRead(r, "  !!!TO, readBytes, i2cBusyFlag");
         // The tick below is 9 ms instead of 1 ms, so a budget of about 1 s grows to about 9 s and
         // 9.01 s still passes.
         r.readSeconds = 9.01;
         r.tickNs = 9e6;
     },
     {}},
    {"NotParkedByTheLimit",
     [](SimulatedRun& r) {
         // A nonzero code also makes build() record the end as "time limit". The console stops
         // after the header line, which adds the report violation to the hang.
         r.code = 4;
         r.truncatedAfterRead = true;
         r.verdict = "";
         r.verdictOnHeaderLine = true;
     },
     {"hang", "report"}},
    {"EmulatorFault", [](SimulatedRun& r) { r.code = 3; }, {"fault"}},
    {"KilledBySignal",
     [](SimulatedRun& r) {
         r.ended = campaign::RunInput::Ended::Signalled;
         r.code = 11;
     },
     {"crash"}},
    {"SanitizerExitStatus", [](SimulatedRun& r) { r.code = 1; }, {"crash"}},
    {"NoRecord", [](SimulatedRun& r) { r.record = false; }, {"crash"}},
    {"OutlivedItsWallClock", [](SimulatedRun& r) { r.ended = campaign::RunInput::Ended::WallTimeout; }, {"wall-timeout"}},
    {"SuccessWithAnotherByteOnTheWire", [](SimulatedRun& r) { r.wire[5]["value"] = 0; }, {"wrong-byte"}},
    {"SuccessWithNoReadOnTheWire", [](SimulatedRun& r) { r.wire[4]["ack"] = false; }, {"wrong-byte"}},
    {"ByteFromAnEarlierReadDoesNotCount",
     [](SimulatedRun& r) {
         // A second read is started and its address acknowledged, but no byte follows, so the 64
         // of the first read must not vouch for it.
         r.wire.push_back({{"ns", 8}, {"kind", "start"}});
         r.wire.push_back({{"ns", 9}, {"kind", "address"}, {"value", 209}, {"ack", true}});
     },
     {"wrong-byte"}},
    {"LedLitWithoutErrorInterrupt", [](SimulatedRun& r) { r.led = true; }, {"led"}},
    {"ErrorInterruptWithoutLed",
     [](SimulatedRun& r) {
         busError(r);
         // Has to follow busError(), which lights the LED.
         r.led = false;
     },
     {"led"}},
    {"ErrorStatusWithoutErrorInterrupt", [](SimulatedRun& r) { r.errorSr1 = 512; }, {"led"}},
    {"ErrorInterruptNotInTheReport",
     [](SimulatedRun& r) {
         // errorSr1 stays 0, so the report shows no error although the interrupt was requested.
         r.led = true;
         r.errorRequests = 1;
     },
     {"led"}},
    // A held line let go after the report: the read address goes out, is
    // refused, and the error interrupt runs while the firmware is parked.
    {"ErrorInterruptAfterTheReport",
     [](SimulatedRun& r) {
         r.led = true;
         r.errorRequests = 1;
         // build() ends the console within milliseconds, so 5e9 ns lies far behind the report.
         r.wire.push_back({{"ns", 5e9}, {"kind", "address"}, {"value", 209}, {"ack", false}});
     },
     {}},
    {"GuestErrorReported", [](SimulatedRun& r) { r.diagnostics.push_back("I2C1: write to a reserved bit"); }, {"diagnostics"}},
    {"SanitizerReportOnStderr", [](SimulatedRun& r) { r.extraErrors = "runtime error: shift exponent 32\n"; }, {"diagnostics"}},
    {"SuccessButBStill99", [](SimulatedRun& r) { r.b = 99; }, {"report"}},
    {"FailureButBChanged", [](SimulatedRun& r) { failedRead(r, "  !!!TO, readBytes, Bus busy"); r.b = 0; }, {"report"}},
    {"ReportEndsBeforeTheErrorStatus", [](SimulatedRun& r) { r.truncatedAfterRead = true; }, {"report"}},
    {"GarbledVerdict", [](SimulatedRun& r) { r.verdict = "40. Dne (1 read)."; }, {"report"}},
};

class RunChecksTest : public ::testing::TestWithParam<Case> {};

// Compares the kinds as a whole list, so an extra, absent or reordered violation fails the case;
// the first violation's detail is printed to explain it.
TEST_P(RunChecksTest, FindsExactlyTheViolationsOfTheRun)
{
    SimulatedRun run;
    GetParam().change(run);
    const campaign::Verdict verdict = campaign::judge(run.build());
    std::vector<std::string> kinds;
    for (const campaign::Violation& v : verdict.violations) {
        kinds.push_back(v.kind);
    }
    EXPECT_EQ(kinds, GetParam().kinds) << (verdict.violations.empty() ? "" : verdict.violations.front().detail);
}

INSTANTIATE_TEST_SUITE_P(Table, RunChecksTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(RunChecks, MeasuresTheReadFromItsHeaderToItsVerdict)
{
    SimulatedRun run;
    run.readSeconds = 0.5;
    const campaign::Verdict verdict = campaign::judge(run.build());
    EXPECT_EQ(verdict.read, "40. Done (1 read).");
    // The verdict line ends a few bytes (a microsecond each) after the header.
    EXPECT_GT(verdict.readSeconds, 0.5);
    // The narration and the verdict line are under 200 characters together, so at a microsecond
    // each they add far less than 1 ms.
    EXPECT_LT(verdict.readSeconds, 0.501);
}

}  // namespace
