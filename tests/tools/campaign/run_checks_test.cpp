// The campaign's judgement of a run, on small hand-made runs: a healthy
// report and record, each case changing one thing a misbehaving bus or a
// broken firmware could change.
#include "tools/campaign/run_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/console_text.h"

namespace {

using velquarin_test::kEndl;
using velquarin_test::nameValue;

const std::string kRuler = "10987654321098765432109876543210";
const std::string kFlags = "00000000000000000000000000000011";

nlohmann::json healthyWire()
{
    return nlohmann::json::parse(R"([
        {"ns": 1, "kind": "start"}, {"ns": 2, "kind": "address", "value": 208, "ack": true},
        {"ns": 3, "kind": "data", "value": 107, "ack": true}, {"ns": 4, "kind": "repeated-start"},
        {"ns": 5, "kind": "address", "value": 209, "ack": true}, {"ns": 6, "kind": "data", "value": 64, "ack": false},
        {"ns": 7, "kind": "stop"}])");
}

// One run as the campaign collects it; build() makes the console, the
// record and stderr agree with each other.
struct SimulatedRun {
    std::string verdict = "40. Done (1 read).";
    bool verdictOnHeaderLine = false;  // a time-out before the START
    unsigned b = 64;
    unsigned errorSr1 = 0;
    bool truncatedAfterRead = false;
    double readSeconds = 0.012;
    double tickNs = 1e6;
    bool led = false;
    unsigned errorRequests = 0;
    nlohmann::json wire = healthyWire();
    nlohmann::json diagnostics = nlohmann::json::array();
    std::string extraErrors;
    campaign::RunInput::Ended ended = campaign::RunInput::Ended::Exited;
    int code = 0;
    bool record = true;

    campaign::RunInput build() const
    {
        std::string console = kEndl + "starting Velquarin..." + kEndl + kEndl +
                              "I2C1::init()... !i2cModulisReady, enable tim2" + kEndl + kEndl +
                              "starting...-------------" + kEndl + kEndl + nameValue("i2c1_EV_ISR_Count", 0) +
                              kEndl + nameValue("whileCount", 1) + velquarin_test::readHeader(1, 0x6b);
        const size_t headerEnd = console.size() - 1;
        if (verdictOnHeaderLine) {
            console += verdict + kEndl;
        } else {
            console += velquarin_test::blockNarration(0x6b, 1) + verdict + kEndl;
        }
        if (!truncatedAfterRead) {
            console += nameValue("b", b) + nameValue("i2c1_EV_ISR_Count", 1613);
            for (unsigned i = 0; i < 6; i++) {
                console += kEndl + "SRx und i2cDebug_DebugFlags bei i2c1_EV_ISR_Count:\t" + std::to_string(i) +
                           kEndl + "SRx ISRAnfang" + kEndl + nameValue("1", 130) + nameValue("2", 7) +
                           "SRx ISREnde" + kEndl + nameValue("1", 128) + nameValue("2", 7) + kRuler + kEndl +
                           "i2cDebugISRanfang_DebugFlags ISRAnfang" + kEndl + kFlags + kEndl +
                           "i2cDebugISRende_DebugFlags ISREnde" + kEndl + kFlags + kEndl;
            }
            console += "ISR_I2C_DebugFlags" + kEndl + kRuler + kEndl + "00000000000000001011111000001111" + kEndl +
                       "ISRERROR" + kEndl + nameValue("1", errorSr1) + nameValue("2", 0);
        }
        // A microsecond per byte, and the read's time between its header and the rest.
        nlohmann::json times = nlohmann::json::array();
        for (size_t i = 0; i < console.size(); i++) {
            times.push_back(1000.0 * static_cast<double>(i) + (i > headerEnd ? readSeconds * 1e9 : 0.0));
        }
        const nlohmann::json recordJson{{"end", code == 0 ? "parked" : "time limit"},
                                        {"message", ""},
                                        {"boardNs", 4.1e9},
                                        {"led", led},
                                        {"errorInterruptRequests", errorRequests},
                                        {"tickNs", tickNs},
                                        {"diagnostics", diagnostics},
                                        {"wire", wire},
                                        {"consoleNs", times}};
        campaign::RunInput run;
        run.ended = ended;
        run.code = code;
        run.console = console;
        run.errors = "chaos: seed 7, 1 misbehaviour\nchaos:   sda-stuck: SDA held low from power-up\n" + extraErrors +
                     "velquarin-sim: parked after 4.099320 s board time, 294991221 instructions, 0.021 s wall "
                     "(195.2x real time), LED off\n";
        run.record = record ? recordJson.dump() : "";
        return run;
    }
};

struct Case {
    const char* name;
    std::function<void(SimulatedRun&)> change;
    std::vector<std::string> kinds;  // the violations expected, in the order they are found
};

void failedRead(SimulatedRun& run, const std::string& verdict)
{
    run.verdict = verdict;
    run.b = 99;
}

void busError(SimulatedRun& run)
{
    failedRead(run, "  !!!ERR, readBytes, bus error");
    run.led = true;
    run.errorRequests = 1;
    run.errorSr1 = 1024;
}

const Case kCases[] = {
    {"HealthyRun", [](SimulatedRun&) {}, {}},
    {"TimeOutBeforeTheStart",
     [](SimulatedRun& r) {
         failedRead(r, "  !!!TO, readBytes, Bus busy");
         r.verdictOnHeaderLine = true;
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
         r.readSeconds = 9.01;
         r.tickNs = 9e6;
     },
     {}},
    {"NotParkedByTheLimit",
     [](SimulatedRun& r) {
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
         r.wire.push_back({{"ns", 8}, {"kind", "start"}});
         r.wire.push_back({{"ns", 9}, {"kind", "address"}, {"value", 209}, {"ack", true}});
     },
     {"wrong-byte"}},
    {"LedLitWithoutErrorInterrupt", [](SimulatedRun& r) { r.led = true; }, {"led"}},
    {"ErrorInterruptWithoutLed",
     [](SimulatedRun& r) {
         busError(r);
         r.led = false;
     },
     {"led"}},
    {"ErrorStatusWithoutErrorInterrupt", [](SimulatedRun& r) { r.errorSr1 = 512; }, {"led"}},
    {"GuestErrorReported", [](SimulatedRun& r) { r.diagnostics.push_back("I2C1: write to a reserved bit"); }, {"diagnostics"}},
    {"SanitizerReportOnStderr", [](SimulatedRun& r) { r.extraErrors = "runtime error: shift exponent 32\n"; }, {"diagnostics"}},
    {"SuccessButBStill99", [](SimulatedRun& r) { r.b = 99; }, {"report"}},
    {"FailureButBChanged", [](SimulatedRun& r) { failedRead(r, "  !!!TO, readBytes, Bus busy"); r.b = 0; }, {"report"}},
    {"ReportEndsBeforeTheErrorStatus", [](SimulatedRun& r) { r.truncatedAfterRead = true; }, {"report"}},
    {"GarbledVerdict", [](SimulatedRun& r) { r.verdict = "40. Dne (1 read)."; }, {"report"}},
};

class RunChecksTest : public ::testing::TestWithParam<Case> {};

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
    EXPECT_LT(verdict.readSeconds, 0.501);
}

}  // namespace
