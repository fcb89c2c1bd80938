// The whole image booted on the board: the report of the diagnostic run byte
// for byte, how each injected fault ends, the waveform decoded by sigrok, and
// the determinism of the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "sim/board/vcd_writer.h"
#include "tests/support/console_text.h"
#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::kEndl;
using velquarin_test::nameValue;

constexpr sim::Time kRunLimit = sim::fromSeconds(60);
const std::string kRuler = "10987654321098765432109876543210";

std::string bits32(uint32_t value)
{
    std::string text;
    for (int bit = 31; bit >= 0; bit--) {
        text.push_back(((value >> bit) & 1) != 0 ? '1' : '0');
    }
    return text;
}

struct TraceEntry {
    uint32_t sr1Entry, sr2Entry, sr1Exit, sr2Exit, flagsEntry, flagsExit;
};

struct Report {
    std::string readNarration;  // from the header of the read to its closing or error line
    int b;
    uint32_t eventCount;
    std::array<TraceEntry, 6> trace;
    uint32_t pathFlags;
    uint32_t errorSr1, errorSr2;
};

std::string expectedConsole(const Report& r)
{
    std::string text;
    for (int i = 0; i < 5; i++) {
        text += kEndl;
    }
    text += "starting Velquarin...\n\r" + kEndl;
    text += "I2C1::init()... !i2cModulisReady, enable tim2, I2C1 DeInit, enable GPIO AF, I2C1 Init enable "
            "I2C1-Interrupts";
    text += "\n\r\n\rstarting...-------------\n\r" + kEndl;
    text += nameValue("i2c1_EV_ISR_Count", 0);
    text += kEndl + kEndl;
    text += nameValue("whileCount", 1);
    text += r.readNarration;
    text += nameValue("b", r.b);
    text += nameValue("i2c1_EV_ISR_Count", r.eventCount);
    for (size_t i = 0; i < r.trace.size(); i++) {
        const TraceEntry& e = r.trace[i];
        text += kEndl;
        text += "SRx und i2cDebug_DebugFlags bei " + nameValue("i2c1_EV_ISR_Count", static_cast<int64_t>(i));
        text += "SRx ISRAnfang" + kEndl + nameValue("1", e.sr1Entry) + nameValue("2", e.sr2Entry);
        text += "SRx ISREnde" + kEndl + nameValue("1", e.sr1Exit) + nameValue("2", e.sr2Exit);
        text += kRuler + kEndl;
        text += "i2cDebugISRanfang_DebugFlags ISRAnfang" + kEndl + bits32(e.flagsEntry) + kEndl;
        text += "i2cDebugISRende_DebugFlags ISREnde" + kEndl + bits32(e.flagsExit) + kEndl;
    }
    text += "ISR_I2C_DebugFlags" + kEndl + kRuler + kEndl + bits32(r.pathFlags) + kEndl;
    text += "ISRERROR" + kEndl + nameValue("1", r.errorSr1) + nameValue("2", r.errorSr2);
    return text;
}

// The run reads one byte, register 0x6B.
std::string blockNarration() { return velquarin_test::blockNarration(0x6B, 1); }
const std::string kReadHeader = velquarin_test::readHeader(1, 0x6B);

// The event count is the model's: the TXE interrupts taken while the register
// number is on the bus. The report prints it twice (never before the read).
uint32_t reportedEventCount(const std::string& console)
{
    std::smatch match;
    const std::regex after("b:\t\t\t[0-9]+\n\ri2c1_EV_ISR_Count:\t([0-9]+)\n\r");
    return std::regex_search(console, match, after) ? static_cast<uint32_t>(std::stoul(match[1])) : 0;
}

struct BoardRun {
    std::unique_ptr<sim::Board> board;
    sim::Board::Outcome outcome;
};

BoardRun runImage(const sim::BoardOptions& options = {})
{
    BoardRun run{std::make_unique<sim::Board>(options), {}};
    const sim::Status loaded = run.board->load(velquarin_test::firmwarePath());
    EXPECT_TRUE(loaded.isOk()) << loaded.message();
    run.outcome = run.board->runToPark(kRunLimit);
    return run;
}

// SR1/SR2 values of the trace entries of a register read that got as far as
// its register number: SB; ADDR with TxE; then TxE alone, read phase.
constexpr uint32_t kSb = 0x0001;
constexpr uint32_t kAddrTxe = 0x0082;
constexpr uint32_t kTxe = 0x0080;
constexpr uint32_t kBusyMsl = 0x0003;
constexpr uint32_t kTraBusyMsl = 0x0007;
constexpr uint32_t kWritePhaseSb = 0x0003;      // bits 0, 1
constexpr uint32_t kWritePhaseAddr = 0x000F;    // bits 0..3
constexpr uint32_t kReadPhase = kWritePhaseAddr | 0x0200;
constexpr uint32_t kOneByteRead = 0xBE0F;       // bits 0..3, 9..13, 15

const std::array<TraceEntry, 6> kWriteThenTxeTrace = {{
    {kSb, kBusyMsl, 0, kBusyMsl, 0, kWritePhaseSb},
    {kAddrTxe, kTraBusyMsl, kTxe, kTraBusyMsl, kWritePhaseSb, kWritePhaseAddr},
    {kTxe, kTraBusyMsl, kTxe, kTraBusyMsl, kWritePhaseAddr, kReadPhase},
    {kTxe, kTraBusyMsl, kTxe, kTraBusyMsl, kReadPhase, kReadPhase},
    {kTxe, kTraBusyMsl, kTxe, kTraBusyMsl, kReadPhase, kReadPhase},
    {kTxe, kTraBusyMsl, kTxe, kTraBusyMsl, kReadPhase, kReadPhase},
}};

TEST(DiagnosticRun, ReportsTheRegisterValueAndTheTraceOfTheTransfer)
{
    const BoardRun run = runImage();
    ASSERT_EQ(run.outcome.end, sim::Board::End::Parked) << run.outcome.message;
    const std::string& console = run.board->console();

    Report expected{kReadHeader + blockNarration() + "40. Done (1 read)." + kEndl, 0x40,
                    reportedEventCount(console), kWriteThenTxeTrace, kOneByteRead, 0, 0};
    // The storm of TxE interrupts lasts the register byte: far more than 25.
    EXPECT_GT(expected.eventCount, 25u);
    EXPECT_EQ(console, expectedConsole(expected));
    EXPECT_FALSE(run.board->ledLit());
    EXPECT_EQ(run.board->diagnostics().count(sim::Diagnostics::Kind::GuestError), 0u)
        << run.board->diagnostics().messages(sim::Diagnostics::Kind::GuestError).front();
    EXPECT_EQ(run.board->diagnostics().count(sim::Diagnostics::Kind::Unimplemented), 0u)
        << run.board->diagnostics().messages(sim::Diagnostics::Kind::Unimplemented).front();
}

TEST(DiagnosticRun, LastsAboutFourSecondsOfBoardTime)
{
    const BoardRun run = runImage();
    // 2 s + 1 s + 1 s of pauses, the 8 ms transfer and the console output at
    // 256000 baud; then TIM2 ticks on in the quiet that ends the run.
    EXPECT_GT(run.outcome.time, sim::fromMilliseconds(4000));
    EXPECT_LT(run.outcome.time, sim::fromMilliseconds(4200));
    // To the first instruction boundary from the end of the quiet.
    EXPECT_GE(run.board->now() - run.outcome.time, sim::BoardOptions{}.parkQuiet);
    EXPECT_LT(run.board->now() - run.outcome.time, sim::BoardOptions{}.parkQuiet + sim::fromMicroseconds(1));
}

TEST(DiagnosticRun, PutsTheExpectedTransactionOnTheBus)
{
    using K = sim::I2cRecord::Kind;
    const std::vector<sim::I2cRecord> expected = {
        {0, K::Start},          {0, K::Address, 0xD0, true}, {0, K::Data, 0x6B, true},
        {0, K::RepeatedStart},  {0, K::Address, 0xD1, true}, {0, K::Data, 0x40, false},
        {0, K::Stop},
    };
    const BoardRun run = runImage();
    EXPECT_EQ(run.board->i2cRecords(), expected);
}

TEST(DiagnosticRun, IsDeterministic)
{
    const BoardRun first = runImage();
    const BoardRun second = runImage();
    EXPECT_EQ(first.board->console(), second.board->console());
    EXPECT_EQ(first.board->now(), second.board->now());
    EXPECT_EQ(first.board->instructions(), second.board->instructions());
    std::ostringstream firstVcd;
    std::ostringstream secondVcd;
    sim::writeVcd(firstVcd, first.board->signals(), first.board->now());
    sim::writeVcd(secondVcd, second.board->signals(), second.board->now());
    EXPECT_EQ(firstVcd.str(), secondVcd.str());
}

TEST(DiagnosticRun, ClearsTheReportedTraceAndTheDiagnosticWordsAtTheEnd)
{
    const BoardRun run = runImage();
    const sim::Board& board = *run.board;
    using velquarin_test::read32;
    EXPECT_EQ(read32(board, "i2c1_EV_ISR_Count"), 0u);
    for (unsigned w = 0; w < 20; w++) {
        EXPECT_EQ(read32(board, "debug32", w), 0u) << "debug32 word " << w;
    }
    for (unsigned w = 0; w < 50; w++) {
        const uint32_t expected = w < 12 ? 0 : (w % 2 == 0 ? kTxe : kTraBusyMsl);  // entries 6..24 stay
        EXPECT_EQ(read32(board, "i2cDebug_EV_ISRanfang", w), expected) << "entry word " << w;
        EXPECT_EQ(read32(board, "i2cDebug_EV_ISRende", w), expected) << "exit word " << w;
    }
    // The path-flag arrays are never cleared.
    EXPECT_EQ(read32(board, "i2cDebug_EV_ISRende_DebugFlags", 1), kWritePhaseAddr);
    EXPECT_EQ(read32(board, "i2cDebug_EV_ISRende_DebugFlags", 24), kReadPhase);
}

TEST(DiagnosticRun, ClearsTheExitTraceOfTheReportedEntriesBeforeTheRead)
{
    auto board = velquarin_test::bootToMain();
    for (unsigned w = 0; w < 14; w++) {
        velquarin_test::write32(*board, "i2cDebug_EV_ISRende", 0xFFFFFFFF, w);
    }
    ASSERT_EQ(board->runUntil("I2Cdev::readByte", sim::fromSeconds(5)).end, sim::Board::End::Breakpoint);
    for (unsigned w = 0; w < 12; w++) {
        EXPECT_EQ(velquarin_test::read32(*board, "i2cDebug_EV_ISRende", w), 0u) << w;
    }
    EXPECT_EQ(velquarin_test::read32(*board, "i2cDebug_EV_ISRende", 12), 0xFFFFFFFFu);
}

// Polling passes are skipped up to the next event; running every one of
// them instead must give the same run, instruction for instruction.
// Down to where the run ends: the quiet after the park (shortened here, as
// every pass of it runs instruction by instruction) ends at the same
// instruction with and without skipping.
TEST(DiagnosticRun, SkippingPollingPassesChangesNothing)
{
    sim::BoardOptions options;
    options.parkQuiet = sim::fromMilliseconds(20);
    const BoardRun skipped = runImage(options);
    sim::Board full(options);
    ASSERT_TRUE(full.load(velquarin_test::firmwarePath()).isOk());
    full.cpu().setIdleSkipping(false);
    const sim::Board::Outcome fullOutcome = full.runToPark(kRunLimit);
    ASSERT_EQ(fullOutcome.end, sim::Board::End::Parked);
    EXPECT_EQ(fullOutcome.time, skipped.outcome.time);
    EXPECT_EQ(fullOutcome.instructions, skipped.outcome.instructions);
    EXPECT_EQ(full.console(), skipped.board->console());
    EXPECT_EQ(full.now(), skipped.board->now());
    EXPECT_EQ(full.instructions(), skipped.board->instructions());
    EXPECT_EQ(full.i2cRecords(), skipped.board->i2cRecords());
    std::ostringstream fullVcd;
    std::ostringstream skippedVcd;
    sim::writeVcd(fullVcd, full.signals(), full.now());
    sim::writeVcd(skippedVcd, skipped.board->signals(), skipped.board->now());
    EXPECT_EQ(fullVcd.str(), skippedVcd.str());
}

// ---------------------------------------------------------------------------
// Faults

struct FaultCase {
    const char* name;
    sim::BoardOptions options;
    std::string readNarration;  // after the whileCount line, up to the b line
    int b;
    bool ledLit;
    uint32_t errorSr1, errorSr2;
};

sim::BoardOptions withOptions(void (*set)(sim::BoardOptions&))
{
    sim::BoardOptions options;
    set(options);
    return options;
}

const std::string kBusError = "  !!!ERR, readBytes, bus error" + kEndl;

std::vector<FaultCase> faultCases()
{
    return {
        {"NoDevice", withOptions([](sim::BoardOptions& o) { o.device = false; }),
         kReadHeader + blockNarration() + kBusError, 99, true, 0x0400, kBusyMsl},
        {"AddressNotAcknowledged", withOptions([](sim::BoardOptions& o) { o.deviceFaults.nackAddress = true; }),
         kReadHeader + blockNarration() + kBusError, 99, true, 0x0400, kBusyMsl},
        {"RegisterByteNotAcknowledged", withOptions([](sim::BoardOptions& o) { o.deviceFaults.nackRegister = true; }),
         kReadHeader + blockNarration() + kBusError, 99, true, 0x0400, kTraBusyMsl},
        {"SdaHeldLow", withOptions([](sim::BoardOptions& o) { o.sdaStuckLow = true; }),
         kReadHeader + "  !!!TO, readBytes, Bus busy" + kEndl, 99, false, 0, 0},
        {"ShortClockStretch",
         withOptions([](sim::BoardOptions& o) { o.deviceFaults.stretchAfterRegister = sim::fromMilliseconds(10); }),
         kReadHeader + blockNarration() + "40. Done (1 read)." + kEndl, 64, false, 0, 0},
        {"ClockStretchBeyondTheTimeout",
         withOptions([](sim::BoardOptions& o) { o.deviceFaults.stretchAfterRegister = sim::fromMilliseconds(1500); }),
         kReadHeader + blockNarration() + "  !!!TO, readBytes, i2cBusyFlag" + kEndl, 99, false, 0, 0},
        {"ArbitrationLost", withOptions([](sim::BoardOptions& o) { o.competingMaster = true; }),
         kReadHeader + blockNarration() + kBusError, 99, true, 0x0200, 0x0002},
        {"MisplacedStart", withOptions([](sim::BoardOptions& o) { o.misplacedStart = true; }),
         kReadHeader + blockNarration() + kBusError, 99, true, 0x0100, kBusyMsl},
        {"DeadCrystal", withOptions([](sim::BoardOptions& o) { o.clocks.hseDead = true; }),
         kReadHeader + blockNarration() + "40. Done (1 read)." + kEndl, 64, false, 0, 0},
    };
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultRun : public ::testing::TestWithParam<FaultCase> {};

// Every fault ends with the firmware parked and its report out; the report
// shows the fault where the firmware can see it.
TEST_P(FaultRun, EndsParkedWithTheReportShowingTheFault)
{
    const FaultCase& c = GetParam();
    const BoardRun run = runImage(c.options);
    ASSERT_EQ(run.outcome.end, sim::Board::End::Parked) << run.outcome.message;
    const std::string& console = run.board->console();

    const size_t from = console.find(kReadHeader);
    const size_t to = console.find("b:\t");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(console.substr(from, to - from), c.readNarration);
    EXPECT_NE(console.find(nameValue("b", c.b)), std::string::npos);
    EXPECT_EQ(run.board->ledLit(), c.ledLit);

    const std::string errorWords =
        "ISRERROR" + kEndl + nameValue("1", c.errorSr1) + nameValue("2", c.errorSr2);
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), errorWords.size())), errorWords);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST(DiagnosticRun, WithoutTheBusStartsNoTransfer)
{
    sim::BoardOptions options;
    options.sdaStuckLow = true;
    const BoardRun run = runImage(options);
    Report expected{kReadHeader + "  !!!TO, readBytes, Bus busy" + kEndl, 99, 0, {}, 0, 0, 0};
    EXPECT_EQ(run.board->console(), expectedConsole(expected));
    // The stuck line looks like a START to the devices at power-up; no address ever follows.
    for (const sim::I2cRecord& record : run.board->i2cRecords()) {
        EXPECT_NE(record.kind, sim::I2cRecord::Kind::Address);
    }
}

TEST(DiagnosticRun, OnTheInternalOscillatorEveryMillisecondLastsNine)
{
    sim::BoardOptions options;
    options.clocks.hseDead = true;
    const BoardRun run = runImage(options);
    EXPECT_EQ(run.board->rcc().sysclkHz(), 8'000'000u);
    EXPECT_GT(run.board->now(), sim::fromSeconds(9 * 4));
    // USART1 still runs near 256000 baud: BRR 31 at 8 MHz.
    EXPECT_EQ(run.board->usart1().bitTime(), 31 * sim::periodOfHz(8'000'000));
    EXPECT_NE(run.board->console().find("40. Done (1 read)."), std::string::npos);
}

// ---------------------------------------------------------------------------
// The read's budget and the end of a failed transfer

// The budget is also watched by the millisecond tick, whose alarm comparison
// makes each tick four instructions longer. A healthy run must not notice:
// the same console (event count included), the same bus traffic and the same
// waveform, edge for edge, only as much later as the foreground leaves its
// delays a few cycles later — as against the image recorded before the tick
// took on that job.
TEST(ReadBudget, LeavesAHealthyRunAsItWas)
{
    const BoardRun current = runImage();
    sim::Board reference;
    ASSERT_TRUE(reference.load(VELQUARIN_TEST_DATA "/sim/app/reference/velquarin.elf").isOk());
    ASSERT_EQ(reference.runToPark(kRunLimit).end, sim::Board::End::Parked);
    EXPECT_EQ(current.board->console(), reference.console());
    EXPECT_EQ(current.board->i2cRecords(), reference.i2cRecords());

    // The four instructions take their cycles (loads, a branch's refill from
    // flash with two wait states): a few more than one each.
    const sim::Time slack = 32 * sim::periodOfHz(72'000'000);
    const std::vector<sim::SignalTrace::Change>& changes = current.board->signals().changes();
    const std::vector<sim::SignalTrace::Change>& recorded = reference.signals().changes();
    ASSERT_EQ(changes.size(), recorded.size());
    for (size_t i = 0; i < changes.size(); i++) {
        ASSERT_EQ(changes[i].signal, recorded[i].signal) << i;
        ASSERT_EQ(changes[i].level, recorded[i].level) << i;
        const sim::Time shift = std::max(changes[i].time, recorded[i].time) - std::min(changes[i].time, recorded[i].time);
        ASSERT_LE(shift, slack) << i;
    }
}

struct HeldClock {
    const char* name;
    unsigned eventsBefore;  // event interrupts handled before SCL is held
    sim::Time into;         // then this long into what follows
    sim::Time held;         // kNever: for good
    const char* message;
};

void PrintTo(const HeldClock& c, std::ostream* out) { *out << c.name; }

class ReadBudget : public ::testing::TestWithParam<HeldClock> {};

// A slave that holds SCL low while the register number shifts out keeps TXE
// set and the event interrupt re-entering without end; the read must still
// end on its budget and the report follow.
TEST_P(ReadBudget, HoldsWhateverTheClockDoes)
{
    const HeldClock& c = GetParam();
    std::unique_ptr<sim::Board> board = velquarin_test::bootToMain();
    // A budget of 20 ms instead of 1000 keeps the storm, and so the test, short.
    velquarin_test::write16(*board, "I2Cdev::readTimeout", 20);
    ASSERT_EQ(board->runUntil("I2Cdev::readBytes", kRunLimit).end, sim::Board::End::Breakpoint);
    const sim::Time readStart = board->now();
    const uint32_t returnAddress = board->cpu().reg(UC_ARM_REG_LR) & ~1u;
    while (velquarin_test::read32(*board, "i2c1_EV_ISR_Count") < c.eventsBefore) {
        ASSERT_EQ(board->runFor(sim::fromMicroseconds(10)).end, sim::Board::End::TimeLimit);
    }
    board->runFor(c.into);
    const sim::I2cBus::DriverId slave = board->i2cBus().addDriver("stretching slave");
    board->i2cBus().drive(slave, sim::I2cBus::Line::Scl, true);
    sim::Timer release(board->scheduler(), [&] { board->i2cBus().release(slave, sim::I2cBus::Line::Scl); });
    if (c.held != sim::kNever) {
        release.scheduleIn(c.held);
    }

    // A read that overruns is a failure here, not a wait: at most 100 ms more.
    ASSERT_EQ(board->runUntil(returnAddress, sim::fromMilliseconds(100)).end, sim::Board::End::Breakpoint);
    EXPECT_LE(board->now() - readStart, sim::fromMilliseconds(20 + 5));
    EXPECT_EQ(board->cpu().reg(UC_ARM_REG_R0) & 0xFF, 0xFFu);  // -1
    EXPECT_NE(board->console().find(c.message), std::string::npos) << board->console();
    ASSERT_EQ(board->runToPark(kRunLimit).end, sim::Board::End::Parked);
    EXPECT_NE(board->console().find("ISRERROR"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ClockHeld, ReadBudget,
    ::testing::Values(
        HeldClock{"ForGoodInTheRegisterByte", 2, sim::fromMicroseconds(300), sim::kNever,
                  "  !!!TO, readBytes, i2cBusyFlag"},
        HeldClock{"PastTheBudgetInTheRegisterByte", 2, sim::fromMicroseconds(900), sim::fromMilliseconds(30),
                  "  !!!TO, readBytes, i2cBusyFlag"},
        HeldClock{"ForGoodInTheAddressByte", 1, sim::fromMicroseconds(300), sim::kNever,
                  "  !!!TO, readBytes, i2cBusyFlag"}),
    [](const ::testing::TestParamInfo<HeldClock>& param) { return std::string(param.param.name); });

// A register byte the device refuses ends the transaction: STOP, and no
// repeated START or read after it.
TEST(FailedTransfer, GeneratesNoFurtherConditionOnTheBus)
{
    sim::BoardOptions options;
    options.deviceFaults.nackRegister = true;
    const BoardRun run = runImage(options);
    ASSERT_EQ(run.outcome.end, sim::Board::End::Parked) << run.outcome.message;
    using Kind = sim::I2cRecord::Kind;
    const std::vector<sim::I2cRecord> expected = {
        {0, Kind::Start}, {0, Kind::Address, 0xD0, true}, {0, Kind::Data, 0x6B, false}, {0, Kind::Stop}};
    std::vector<sim::I2cRecord> afterPowerUp;
    for (const sim::I2cRecord& record : run.board->i2cRecords()) {
        if (record.kind != Kind::Start || !afterPowerUp.empty() || record.time > sim::fromSeconds(1)) {
            afterPowerUp.push_back(record);
        }
    }
    EXPECT_EQ(afterPowerUp, expected);
    // The read phase never saw its own START: no branch from bit 10 on.
    EXPECT_EQ(velquarin_test::read32(*run.board, "debug32", 3) & 0xFC00u, 0u);
}

// ---------------------------------------------------------------------------
// The waveform, decoded by sigrok

std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    pclose(pipe);
    return output;
}

class Waveform : public ::testing::Test {
protected:
    void SetUp() override
    {
        run_ = runImage();
        path_ = ::testing::TempDir() + "velquarin-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd";
        std::ofstream out(path_, std::ios::binary);
        sim::writeVcd(out, run_.board->signals(), run_.board->now());
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // sigrok only warns about a channel name it cannot find: that is a failure here.
    std::string decode(const std::string& decoder, const std::string& annotations, unsigned downsample)
    {
        const std::string output = runCommand("sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i " +
                                              path_ + " -P " + decoder + " -A " + annotations);
        EXPECT_EQ(output.find("No channel"), std::string::npos) << output;
        EXPECT_EQ(output.find("not specified"), std::string::npos) << output;
        return output;
    }

    BoardRun run_;
    std::string path_;
};

TEST_F(Waveform, I2cDecoderSeesTheRegisterRead)
{
    const std::string decoded = decode("i2c:scl=SCL:sda=SDA",
                                       "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:"
                                       "data-write",
                                       1000);
    EXPECT_EQ(decoded,
              "i2c-1: Start\n"
              "i2c-1: Write\n"
              "i2c-1: Address write: 68\n"
              "i2c-1: ACK\n"
              "i2c-1: Data write: 6B\n"
              "i2c-1: ACK\n"
              "i2c-1: Start repeat\n"
              "i2c-1: Read\n"
              "i2c-1: Address read: 68\n"
              "i2c-1: ACK\n"
              "i2c-1: Data read: 40\n"
              "i2c-1: NACK\n"
              "i2c-1: Stop\n");
}

TEST_F(Waveform, UartDecoderSeesTheConsoleBytes)
{
    const std::string decoded = decode("uart:rx=TX:baudrate=256000", "uart=rx-data", 100);
    std::string expected;
    char line[32];
    for (const char c : run_.board->console()) {
        std::snprintf(line, sizeof line, "uart-1: %02X\n", static_cast<unsigned char>(c));
        expected += line;
    }
    EXPECT_EQ(decoded, expected);
}

TEST_F(Waveform, LedStaysDarkAfterInit)
{
    const sim::SignalTrace& trace = run_.board->signals();
    EXPECT_FALSE(trace.initial(sim::SignalTrace::Led));
    // ledInit switches PC13 to output while its latch is still 0: lit for a few
    // instructions, then dark for good.
    std::vector<bool> levels;
    for (const sim::SignalTrace::Change& change : trace.changes()) {
        if (change.signal == sim::SignalTrace::Led) {
            levels.push_back(change.level);
        }
    }
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

}  // namespace
