// The diagnosis: every condition the emulator offers, read through the
// console library, is diagnosed as that condition; the verdicts, first
// differences and rankings that a person at the board would read.
#include "tools/console/diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/firmware_board.h"
#include "tests/tools/console/console_logs.h"
#include "tools/console/conditions.h"

namespace {

using console::Diagnosis;
using console::ModelRun;
using console::VerdictKind;

class Diagnosing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        models_ = new std::vector<ModelRun>();
        const sim::Status ran = console::runModels(velquarin_test::firmwarePath(), 2, *models_);
        ASSERT_TRUE(ran.isOk()) << ran.message();
    }
    static void TearDownTestSuite()
    {
        delete models_;
        models_ = nullptr;
    }
    static const std::vector<ModelRun>& models() { return *models_; }
    static const ModelRun& model(const std::string& id)
    {
        const auto it = std::find_if(models_->begin(), models_->end(),
                                     [&](const ModelRun& m) { return m.condition->id == id; });
        EXPECT_NE(it, models_->end()) << id;
        return *it;
    }

private:
    static std::vector<ModelRun>* models_;
};

std::vector<ModelRun>* Diagnosing::models_ = nullptr;

bool namedBy(const Diagnosis& d, const std::string& id)
{
    if (d.condition != nullptr && d.condition->id == id) {
        return true;
    }
    return std::any_of(d.equally.begin(), d.equally.end(), [&](const console::Condition* c) { return c->id == id; });
}

struct Expected {
    VerdictKind kind;
    const char* verdict;
    const char* firstDifferenceAt;  // from the healthy board; "" for none
};

// What a person at a board in each condition reads.
const std::map<std::string, Expected> kExpected = {
    {"healthy", {VerdictKind::ReadOk, "read OK: register 0x6b = 0x40", ""}},
    {"hse-dead",
     {VerdictKind::ReadOk,
      "read OK: register 0x6b = 0x40, but the 8 MHz crystal did not start; the clock tree fell back to the internal "
      "oscillator",
      "event count"}},
    {"nack-address", {VerdictKind::Condition, "the device did not acknowledge its address", "entry 1"}},
    {"no-device", {VerdictKind::Condition, nullptr, "entry 1"}},
    {"ad0-high", {VerdictKind::Condition, nullptr, "entry 1"}},
    {"nack-data",
     {VerdictKind::Condition, "the device acknowledged its address but not the register number", nullptr}},
    {"sda-low", {VerdictKind::Condition, "the bus stayed busy: SDA held low", "the read"}},
    {"scl-stretch", {VerdictKind::Condition, "the device held SCL low past the read's 1000 ms budget", nullptr}},
    {"arbitration", {VerdictKind::Condition, "another master won arbitration", "entry 1"}},
    {"bus-error", {VerdictKind::Condition, "a START or STOP in the middle of a byte (bus error)", "entry 1"}},
};

TEST_F(Diagnosing, EveryConditionIsDiagnosedAsItself)
{
    ASSERT_EQ(models().size(), console::conditions().size());
    for (const ModelRun& m : models()) {
        const std::string& id = m.condition->id;
        SCOPED_TRACE(id);
        ASSERT_EQ(m.report.completeness, console::Completeness::Complete);
        const Diagnosis d = console::diagnose(m.report, models());
        EXPECT_TRUE(namedBy(d, id)) << d.verdict;
        EXPECT_DOUBLE_EQ(d.ranking.front().distance, 0.0);
        const auto expected = kExpected.find(id);
        ASSERT_NE(expected, kExpected.end()) << "a condition without an expected verdict";
        EXPECT_EQ(d.kind, expected->second.kind) << d.verdict;
        if (expected->second.verdict != nullptr) {
            EXPECT_EQ(d.verdict, expected->second.verdict);
        }
        if (expected->second.firstDifferenceAt != nullptr) {
            EXPECT_EQ(d.fromHealthy ? d.fromHealthy->where : "", expected->second.firstDifferenceAt);
        }
        EXPECT_EQ(d.hint, d.condition->hint);
    }
}

TEST_F(Diagnosing, AnAddressNackNamesTheEntryWhereItDepartsAndWhy)
{
    const Diagnosis d = console::diagnose(console::parseReport(console_test::savedLog("nack-address.log")), models());
    EXPECT_TRUE(namedBy(d, "nack-address"));
    EXPECT_TRUE(namedBy(d, "no-device"));
    EXPECT_TRUE(namedBy(d, "ad0-high"));
    ASSERT_TRUE(d.fromHealthy);
    EXPECT_EQ(d.fromHealthy->where, "entry 1");
    EXPECT_EQ(d.fromHealthy->board, "not recorded (no such interrupt)");
    EXPECT_EQ(d.fromHealthy->model, "SR1 ADDR|TxE, address acknowledged (ADDR)");
    EXPECT_EQ(d.fromHealthy->meaning, "the device did not acknowledge its address");
}

TEST_F(Diagnosing, TheEventCountOfAnotherCpuDoesNotChangeTheVerdict)
{
    // A chip with flash wait states takes fewer TxE interrupts than the model.
    console::Report board = console::parseReport(console_test::savedLog("healthy.log"));
    for (const uint32_t count : {900u, 1613u, 4000u}) {
        board.eventCount = count;
        const Diagnosis d = console::diagnose(board, models());
        EXPECT_EQ(d.condition->id, "healthy") << count;
        EXPECT_EQ(d.kind, VerdictKind::ReadOk) << count;
    }
}

TEST_F(Diagnosing, APartialReportIsDiagnosedAsFarAsItGoesAndSaysSo)
{
    const std::string log = console_test::savedLog("healthy.log");
    const console::Report board = console::parseReport(log.substr(0, log.find("SRx und i2cDebug_DebugFlags bei i2c1_EV_ISR_Count:\t3")));
    const Diagnosis d = console::diagnose(board, models());
    EXPECT_EQ(d.kind, VerdictKind::ReadOk);
    EXPECT_EQ(d.verdict, "read OK: register 0x6b = 0x40 (from a partial report)");

    const std::string nack = console_test::savedLog("nack-address.log");
    const Diagnosis cut = console::diagnose(console::parseReport(nack.substr(0, nack.find("b:"))), models());
    EXPECT_TRUE(namedBy(cut, "nack-address")) << cut.verdict;
}

TEST_F(Diagnosing, AnUnreadableReportGetsNoCondition)
{
    const Diagnosis d = console::diagnose(
        console::parseReport(console_test::atWrongBaudRate(console_test::savedLog("healthy.log"), 115200)), models());
    EXPECT_EQ(d.kind, VerdictKind::Unreadable);
    EXPECT_EQ(d.condition, nullptr);
    EXPECT_EQ(d.verdict, "unreadable: line noise - is the terminal at 256000 baud, 8N1?");
}

TEST_F(Diagnosing, AReportLikeNoModelSaysSo)
{
    // A healthy trace with an error capture no fault produces: OVR and BERR.
    console::Report board = console::parseReport(console_test::savedLog("healthy.log"));
    board.errorSr1 = (1u << 11) | (1u << 8) | (1u << 14);
    board.b = 17;
    const Diagnosis d = console::diagnose(board, models());
    EXPECT_EQ(d.kind, VerdictKind::NoMatch) << d.verdict;
    EXPECT_EQ(d.verdict.rfind("no known condition matches (nearest: ", 0), 0u) << d.verdict;
}

}  // namespace
