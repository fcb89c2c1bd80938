#include "tools/console/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/periph/i2c_registers.h"
#include "tools/console/decode.h"

namespace console {
namespace {

// A report this far from every model matches none of them.
constexpr double kNoMatch = 10.0;
// SR1's error flags (BERR, ARLO, AF, OVR, PECERR, TIMEOUT, SMBALERT).
constexpr uint32_t kSr1Errors = sim::i2c::kErrorFlags;

int differingBits(uint32_t a, uint32_t b)
{
    return __builtin_popcount(a ^ b);
}

// "Done", the message, or "" when the report does not say.
std::string outcomeOf(const Report& r)
{
    if (r.read.message) {
        return *r.read.message;
    }
    return r.read.doneCount ? "Done" : "";
}

std::string outcomeText(const Report& r)
{
    if (r.read.message) {
        return *r.read.message;
    }
    if (r.read.doneCount) {
        return r.read.echoed.value_or("") + ". Done (" + std::to_string(*r.read.doneCount) + " read).";
    }
    return "nothing";
}

const TraceEntry kEmptyEntry{};

const TraceEntry& entryOr(const Report& r, unsigned index)
{
    const TraceEntry* e = r.entry(index);
    return e != nullptr ? *e : kEmptyEntry;
}

uint32_t blockValue(const Report& r, const std::string& name, bool& found)
{
    for (const auto& [n, v] : r.read.block) {
        if (n == name) {
            found = true;
            return v;
        }
    }
    found = false;
    return 0;
}

std::string hexByte(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

std::string entryField(const char* what, const std::optional<uint32_t>& value, bool sr1)
{
    return std::string(what) + " " + (value ? joinFlags(sr1 ? sr1Flags(*value) : sr2Flags(*value)) : "?");
}

std::optional<Difference> entryDifference(const TraceEntry& b, const TraceEntry& m)
{
    const std::string where = "entry " + std::to_string(b.index);
    if (unrecorded(b) != unrecorded(m)) {
        const auto describe = [](const TraceEntry& e) {
            return unrecorded(e) ? std::string("not recorded (no such interrupt)")
                                 : entryField("SR1", e.sr1Entry, true) + ", " + eventOf(e.sr1Entry.value_or(0));
        };
        return Difference{where, describe(b), describe(m), ""};
    }
    struct Field {
        const char* what;
        const std::optional<uint32_t>& board;
        const std::optional<uint32_t>& model;
        bool sr1;
    };
    const Field fields[] = {{"SR1 at entry", b.sr1Entry, m.sr1Entry, true},
                            {"SR2 at entry", b.sr2Entry, m.sr2Entry, false},
                            {"SR1 at exit", b.sr1Exit, m.sr1Exit, true},
                            {"SR2 at exit", b.sr2Exit, m.sr2Exit, false}};
    for (const Field& f : fields) {
        if (f.board && f.board != f.model) {
            return Difference{where, entryField(f.what, f.board, f.sr1), entryField(f.what, f.model, f.sr1), ""};
        }
    }
    if (b.flagsEntry && b.flagsExit && b.newBranches() != m.newBranches()) {
        return Difference{where, describeBranches(b.newBranches()), describeBranches(m.newBranches()), ""};
    }
    return std::nullopt;
}

// The first place, in report order, where the board departs from a model.
std::optional<Difference> firstDifference(const Report& board, const Report& model)
{
    if (board.read.header && board.read.messageOnHeaderLine != model.read.messageOnHeaderLine) {
        const auto describe = [](const Report& r) {
            return r.read.messageOnHeaderLine ? "gave up before the transfer block: " + r.read.message.value_or("")
                                              : std::string("transfer block handed over, START requested");
        };
        return Difference{"the read", describe(board), describe(model), ""};
    }
    for (const auto& [name, value] : board.read.block) {
        bool found = false;
        const uint32_t modelValue = blockValue(model, name, found);
        if (!found || modelValue != value) {
            return Difference{"transfer block " + name, std::to_string(value),
                              found ? std::to_string(modelValue) : "not printed", ""};
        }
    }
    for (const TraceEntry& b : board.entries) {
        if (b.index >= kReportedEntries) {
            continue;
        }
        if (auto d = entryDifference(b, entryOr(model, b.index))) {
            return d;
        }
    }
    if (board.errorSr1 && board.errorSr1 != model.errorSr1) {
        const auto describe = [](const std::optional<uint32_t>& sr1) {
            return "SR1 " + (sr1 ? joinFlags(sr1Flags(*sr1)) : std::string("?"));
        };
        return Difference{"error capture", describe(board.errorSr1), describe(model.errorSr1), ""};
    }
    if (board.errorSr2 && board.errorSr2 != model.errorSr2) {
        return Difference{"error capture", "SR2 " + joinFlags(sr2Flags(*board.errorSr2)),
                          "SR2 " + joinFlags(sr2Flags(model.errorSr2.value_or(0))), ""};
    }
    const std::string outcome = outcomeOf(board);
    if (!outcome.empty() && outcome != outcomeOf(model)) {
        return Difference{"the read's result", outcomeText(board), outcomeText(model), ""};
    }
    if (board.b && board.b != model.b) {
        return Difference{"b", std::to_string(*board.b), model.b ? std::to_string(*model.b) : "not printed", ""};
    }
    if (board.pathFlags && board.pathFlags != model.pathFlags) {
        return Difference{"branches taken (ISR_I2C_DebugFlags)", describeBranches(*board.pathFlags),
                          describeBranches(model.pathFlags.value_or(0)), ""};
    }
    return std::nullopt;
}

// --- Findings: each fact the report shows, with what to check ---

const char* const kNackCheck =
    "the MPU-6050's supply and ground, SCL on PB6 and SDA on PB7 (not swapped), the pull-ups (about 4.7 kOhm to "
    "3.3 V on both lines), and AD0 tied low (with AD0 high the device answers at 0x69)";
const char* const kLineCheck =
    "glitches on SDA/SCL: long or unshielded wires, weak pull-ups, a poor ground; shorten the wires and try "
    "stronger pull-ups (2.2 kOhm)";
const char* const kStuckLineCheck =
    "a line held low: a device hung in the middle of a byte (power-cycle it, or clock SCL nine times), a short to "
    "ground, a missing pull-up, or another master holding the bus";

// The error capture's flags, ARLO first: it and BERR end a transfer in any
// phase, while AF is placed by the path.
void addErrorFindings(const Evidence& e, bool afterRead, std::vector<Finding>& findings)
{
    if (!e.errorCaptured || e.errorSr1 == 0) {
        return;
    }
    const std::string when = afterRead ? ", after the read had ended" : "";
    if (e.errorSr1 & kSr1Arlo) {
        findings.push_back({"arbitration-lost", "arbitration lost (ARLO): another master, or a glitch on SDA",
                            "the error capture shows ARLO" + when +
                                ": the peripheral sent a 1 and found SDA low, so something else drove the bus",
                            "anything else driving SCL/SDA (a second microcontroller, a programmer's or debugger's "
                            "I2C pins); then noise on SDA: long wires, weak pull-ups, a poor ground"});
    }
    if (e.errorSr1 & kSr1Berr) {
        findings.push_back({"bus-error", "a START or STOP in the middle of a byte (bus error)",
                            "the error capture shows BERR" + when +
                                ": SDA changed while SCL was high inside a byte, a misplaced START or STOP",
                            kLineCheck});
    }
    switch (e.nack) {
    case NackPhase::None: break;
    case NackPhase::AddressWrite:
        findings.push_back({"address-nack", "the device did not acknowledge its address",
                            "the error capture shows AF" + when +
                                " and the path stops at the address for writing (0xd0): no device at 0x68 answered",
                            kNackCheck});
        break;
    case NackPhase::RegisterByte:
        findings.push_back({"register-nack", "the device acknowledged its address but not the register number",
                            "the error capture shows AF" + when +
                                " and the path stops after the register number 0x6b, which followed an "
                                "acknowledged address",
                            "which part sits at 0x68 (another chip there may refuse register 0x6b), and whether the "
                            "device is held in reset or underpowered: its supply"});
        break;
    case NackPhase::AddressRead:
        findings.push_back({"read-address-nack", "the device did not acknowledge its address for reading",
                            "the error capture shows AF" + when +
                                " and the path stops at the address for reading (0xd1), after the repeated START: "
                                "the device took the register number, then did not answer",
                            "the device resetting or browning out mid-transfer (its supply and decoupling), and "
                            "the repeated START on the wire: glitches on SDA or SCL (wires, pull-ups)"});
        break;
    case NackPhase::Unknown:
        findings.push_back({"nack", "a byte was not acknowledged (AF)",
                            "the error capture shows AF" + when + "; the path does not place it (" +
                                lastStep(e.path) + ")",
                            kNackCheck});
        break;
    }
    if ((e.errorSr1 & (kSr1Arlo | kSr1Berr | kSr1Af)) == 0) {
        findings.push_back({"error-unnamed", "an error interrupt without a bus error",
                            "the error capture shows SR1 " + joinFlags(sr1Flags(e.errorSr1)) + when + ": " +
                                errorMeaning(e.errorSr1),
                            "the trace and the error capture below; a logic analyser on SCL/SDA"});
    }
}

// What the result line says when the error capture does not explain it.
void addOutcomeFinding(const Report& board, const Evidence& e, std::vector<Finding>& findings)
{
    const std::string message = board.read.message.value_or("");
    switch (e.outcome) {
    case ReadOutcome::NotCaptured:
    case ReadOutcome::Done: return;
    case ReadOutcome::BusBusyBeforeStart:
        findings.push_back({"bus-busy", "the bus stayed busy: SDA or SCL held low before the START",
                            "'" + message +
                                "' on the header line: BUSY stayed set for the whole 1000 ms budget, so the read "
                                "never requested its START",
                            kStuckLineCheck});
        return;
    case ReadOutcome::BlockStillOwned:
        findings.push_back({"block-still-owned", "an earlier transfer still held the transfer block",
                            "'" + message + "' on the header line: the handlers still owned the transfer block "
                                            "when the read began, and kept it for the whole budget",
                            "this firmware's build: in its one read nothing should own the block before it"});
        return;
    case ReadOutcome::TransferTimedOut:
        findings.push_back({"transfer-timeout", "the transfer did not end within the read's 1000 ms budget",
                            "'" + message + "' after the START; the trace's last step: " + lastStep(e.path),
                            "SCL held low: a device stretching the clock or hung, a short to ground, no pull-up "
                            "on SCL; then the step where the trace stops"});
        return;
    case ReadOutcome::BusBusyAfter:
        findings.push_back({"bus-busy-after", "the bus stayed busy after the transfer",
                            "'" + message + "' after the transfer had ended (" + lastStep(e.path) +
                                "): BUSY stayed set, so its STOP never completed",
                            kStuckLineCheck});
        return;
    case ReadOutcome::ErrorEnded:
        if ((e.errorSr1 & (kSr1Arlo | kSr1Berr | kSr1Af)) == 0 && e.errorSr1 == 0) {
            findings.push_back({"error-unnamed",
                                e.errorCaptured ? "the read ended on an error that the error capture does not show"
                                                : "the read ended on an error; the error capture did not arrive",
                                "'" + message + "', but the error capture " +
                                    (e.errorCaptured ? std::string("is empty") : std::string("did not arrive")),
                                e.errorCaptured ? "the trace below; a logic analyser on SCL/SDA"
                                                : "capture the whole report: its error capture names the error"});
        }
        return;
    case ReadOutcome::Other:
        findings.push_back({"read-failed", "the read failed: " + message,
                            "the read ended with '" + message + "', which this firmware does not print for its read",
                            "that the board runs this firmware's build, and the log for damaged lines"});
        return;
    }
}

std::string valueCauses(uint8_t value)
{
    switch (value) {
    case 0x00:
        return "0x00 is PWR_MGMT_1 of an awake device: something wrote it since the device's power-up (the "
               "MPU-6050 keeps its registers across the board's reset), or a part that reads 0 there";
    case 0xFF:
        return "0xFF is SDA left high through the whole byte: nothing drove it (a device that acknowledged but did "
               "not send)";
    default: break;
    }
    if ((value & kExpectedValue) != 0) {
        return "the sleep bit (0x40) with other bits set: written since the device's power-up (the MPU-6050 keeps "
               "its registers across the board's reset), a compatible part that resets otherwise, or a byte "
               "corrupted on the wire";
    }
    return "another device or a compatible part at 0x68, two devices answering there (their bytes AND on the "
           "wire), or a byte corrupted on the wire";
}

void addValueFindings(const Report& board, const Evidence& e, std::vector<Finding>& findings)
{
    if (e.outcome == ReadOutcome::Done && e.value && *e.value != kExpectedValue) {
        findings.push_back(
            {"unexpected-value",
             "read done, but register " + hexByte(board.read.registerAddress) + " = " + hexByte(*e.value) +
                 ", not " + hexByte(kExpectedValue),
             "the read succeeded with " + hexByte(*e.value) + " where an MPU-6050 gives " + hexByte(kExpectedValue) +
                 " after its reset (PWR_MGMT_1: asleep); " + valueCauses(*e.value) +
                 ". I2C carries no check of its own, so a byte corrupted on the wire is taken as read",
             "read WHO_AM_I (register 0x75: 0x68 on an MPU-6050) to identify the part; power-cycle the module and "
             "read again; look for a second device at 0x68; a logic analyser on SDA shows the byte as sent"});
    }
    if (e.valueMismatch && board.b) {
        const std::string text =
            e.outcome == ReadOutcome::Done && e.value
                ? "the read echoed " + hexByte(*e.value) + " but b is " + std::to_string(*board.b) + " (" +
                      hexByte(*board.b) + "); both print the same byte, so one of them was damaged on the way"
                : "the read failed, which leaves b at its preset 99, but b is " + std::to_string(*board.b) +
                      "; one of the lines was damaged on the way";
        findings.push_back({"echo-b-mismatch", "b and the read's result disagree", text,
                            "the serial link: a common ground, the adapter's level (3.3 V), 256000 baud; capture "
                            "again"});
    }
}

std::string cycles(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void addClockFinding(const Evidence& e, std::vector<Finding>& findings)
{
    const ClockMeasure& c = e.clock;
    char byteTime[16];
    std::snprintf(byteTime, sizeof byteTime, "%.1f ms", kRegisterByteSeconds * 1e3);
    const std::string measured = "the register number's " + std::string(byteTime) + " on the bus took " +
                                 std::to_string(c.stormInterrupts) +
                                 " storm interrupts, " + cycles(c.cyclesPerInterrupt) + " cycles each at 72 MHz";
    if (c.band == ClockBand::Internal) {
        findings.push_back({"crystal-dead", "the 8 MHz crystal did not start (the CPU ran on the internal oscillator)",
                            measured + ", more than this handler ever takes at 72 MHz (up to " +
                                cycles(kCrystalBandTop) +
                                "): the CPU ran at about 8 MHz, so the clock tree stayed on the internal oscillator",
                            "the crystal and its load capacitors on OSC_IN/OSC_OUT (PD0/PD1)"});
    } else if (c.band == ClockBand::Unsure) {
        findings.push_back({"clock-unsure", "the CPU's speed is unsure",
                            measured + ": between the bands (up to " + cycles(kCrystalBandTop) +
                                ": the crystal runs; from " + cycles(kInternalBandBottom) +
                                ": the internal oscillator)",
                            "time the pause between the set-up line and the start line: 2 s with the crystal, "
                            "18 s on the internal oscillator",
                            false});
    }
}

void addRestartFinding(const Evidence& e, std::vector<Finding>& findings)
{
    if (e.restarts < 2) {
        return;
    }
    findings.push_back({"restarts", "the board restarted " + std::to_string(e.restarts) + " times",
                        "the banner came " + std::to_string(e.restarts + 1) + " times: the board reset " +
                            std::to_string(e.restarts) + " times before the report that is read",
                        "the supply (a brown-out as the bus or the sensor powers up: 3.3 V at the chip through the "
                        "reset), the NRST line (floating, noisy, or held by a programmer), and a watchdog (the "
                        "option byte WDG_SW starts the IWDG at reset)"});
}

Finding noResultFinding(const Report& board, CaptureEnd end)
{
    const std::string last = lastPartSeen(board);
    if (partsAfterResult(board)) {
        return {"no-result", "the read's result line did not arrive intact",
                "the report goes on to " + last + ", but the line with the read's result is missing or damaged",
                "the serial link (a common ground, the adapter's level, 256000 baud), then capture again; the rest "
                "of the report is decoded below"};
    }
    const bool inRead = board.read.header;
    const std::string stopped =
        std::string(inRead ? "the board stopped during the read (it ends within its budget, 1 s, 9 s on the internal "
                             "oscillator)"
                           : "the board stopped before its read") +
        ": it hung or reset without a banner; check its supply, the reset line and a watchdog";
    switch (end) {
    case CaptureEnd::PortClosed:
        return {"no-result", "the port closed before the result", "the port closed after " + last,
                "the adapter's cable and driver (the port went away), then capture the whole report again"};
    case CaptureEnd::Silence:
        return {"no-result", "nothing came after " + last, "nothing more came after " + last, stopped};
    case CaptureEnd::EndOfLog: break;
    }
    return {"no-result", "the log ends after " + last, "the log ends after " + last,
            "capture the whole report, from reset to the ISRERROR block (about 4 s; 36 s on the internal "
            "oscillator); if the board itself stops there, " + stopped.substr(stopped.find(": ") + 2)};
}

// --- Ranking ---

bool decisive(ClockBand band)
{
    return band == ClockBand::Crystal || band == ClockBand::Internal;
}

}  // namespace

double distance(const Report& board, const Report& model)
{
    double d = 0;
    const std::string outcome = outcomeOf(board);
    if (!outcome.empty() && outcome != outcomeOf(model)) {
        d += 8;
    }
    if (board.read.header && board.read.messageOnHeaderLine != model.read.messageOnHeaderLine) {
        d += 4;
    }
    if (board.setup && board.setup != model.setup) {
        d += 2;
    }
    for (const auto& [name, value] : board.read.block) {
        bool found = false;
        if (blockValue(model, name, found) != value || !found) {
            d += 1;
        }
    }
    if (board.b && board.b != model.b) {
        d += 4;
    }
    if (board.eventCount && (*board.eventCount == 0) != (model.eventCount.value_or(0) == 0)) {
        d += 4;
    }
    for (const TraceEntry& b : board.entries) {
        if (b.index >= kReportedEntries) {
            continue;
        }
        const TraceEntry& m = entryOr(model, b.index);
        const auto fieldDistance = [](const std::optional<uint32_t>& x, const std::optional<uint32_t>& y) {
            return x ? differingBits(*x, y.value_or(0)) : 0;
        };
        d += fieldDistance(b.sr1Entry, m.sr1Entry) + fieldDistance(b.sr2Entry, m.sr2Entry) +
             fieldDistance(b.sr1Exit, m.sr1Exit) + fieldDistance(b.sr2Exit, m.sr2Exit);
        if (b.flagsEntry && b.flagsExit) {
            d += differingBits(b.newBranches(), m.newBranches());
        }
    }
    if (board.pathFlags) {
        d += differingBits(*board.pathFlags, model.pathFlags.value_or(0));
    }
    if (board.errorSr1) {
        d += 3 * differingBits(*board.errorSr1, model.errorSr1.value_or(0));
    }
    if (board.errorSr2) {
        d += differingBits(*board.errorSr2, model.errorSr2.value_or(0));
    }
    return d;
}

std::string rejection(const Evidence& board, const Evidence& model)
{
    if (board.outcome != ReadOutcome::NotCaptured && board.outcome != model.outcome) {
        return std::string("its read ends otherwise (") + outcomeName(model.outcome) + ")";
    }
    if (board.errorCaptured && (board.errorSr1 & kSr1Errors) != (model.errorSr1 & kSr1Errors)) {
        return "its error capture shows " + joinFlags(sr1Flags(model.errorSr1 & kSr1Errors));
    }
    if (board.nack != NackPhase::None && board.nack != model.nack) {
        return std::string("its NACK is in another phase (") + nackPhaseName(model.nack) + ")";
    }
    if (board.value && model.value && *board.value != *model.value) {
        return "it reads " + hexByte(*model.value);
    }
    if (decisive(board.clock.band) && decisive(model.clock.band) && board.clock.band != model.clock.band) {
        return std::string("its CPU runs on the ") +
               (model.clock.band == ClockBand::Internal ? "internal oscillator" : "crystal");
    }
    return "";
}

namespace {

void rank(const Report& board, const std::vector<ModelRun>& models, Diagnosis& d)
{
    for (const ModelRun& model : models) {
        d.ranking.push_back(
            Ranked{&model, distance(board, model.report), rejection(d.evidence, gatherEvidence(model.report))});
        if (model.condition == &healthyCondition()) {
            d.fromHealthy = firstDifference(board, model.report);
        }
    }
    std::stable_sort(d.ranking.begin(), d.ranking.end(), [](const Ranked& a, const Ranked& b) {
        return a.allowed() != b.allowed() ? a.allowed() : a.distance < b.distance;
    });
    // A condition far from the board's report explains it no better than none.
    if (d.ranking.empty() || !d.ranking.front().allowed() || d.ranking.front().distance >= kNoMatch) {
        return;
    }
    const Ranked& best = d.ranking.front();
    d.condition = best.model->condition;
    for (size_t i = 1; i < d.ranking.size(); i++) {
        if (d.ranking[i].allowed() && std::fabs(d.ranking[i].distance - best.distance) < 1e-9) {
            d.equally.push_back(d.ranking[i].model->condition);
        }
    }
}

void unreadableVerdict(const Report& board, Diagnosis& d)
{
    d.kind = VerdictKind::Unreadable;
    d.id = "unreadable";
    d.condition = nullptr;
    d.equally.clear();
    const char* const check = "256000 baud 8N1 on the terminal, the adapter's RX on PA9 (the board's TX), a common "
                              "ground; then press reset";
    if (board.lineNoise) {
        d.verdict = "unreadable: line noise - is the terminal at 256000 baud, 8N1?";
        d.findings.push_back({"line-noise", "line noise",
                              "many bytes are no printable text: a receiver at another baud rate reads the report so",
                              check});
    } else {
        d.verdict = "unreadable: no line of a Velquarin report";
        d.findings.push_back({"no-report", "no line of a Velquarin report",
                              "nothing read is a line of this firmware's report (" +
                                  std::to_string(board.unreadableCount) + " other lines)",
                              std::string("that the board runs this image; ") + check});
    }
}

// The verdict line: the first finding (or the read's success), then every
// other finding the report is sure of.
std::string verdictLine(std::string first, const std::vector<Finding>& findings, size_t from)
{
    for (size_t i = from; i < findings.size(); i++) {
        if (findings[i].sure) {
            first += "; " + findings[i].title;
        }
    }
    return first;
}

}  // namespace

Diagnosis diagnose(const Report& board, const std::vector<ModelRun>& models, CaptureEnd end)
{
    Diagnosis d;
    d.evidence = gatherEvidence(board);
    const Evidence& e = d.evidence;
    rank(board, models, d);
    if (board.completeness == Completeness::Unreadable) {
        unreadableVerdict(board, d);
        return d;
    }

    // 1. Whether the read's result arrived; 2. the result and b; 3. the
    // error capture; 4. the path (inside the outcome's finding); then the
    // clock and the restarts, which stand beside any of them.
    std::vector<Finding>& f = d.findings;
    switch (e.outcome) {
    case ReadOutcome::NotCaptured:
        f.push_back(noResultFinding(board, end));
        addErrorFindings(e, false, f);
        break;
    case ReadOutcome::Done:
        addValueFindings(board, e, f);
        addErrorFindings(e, (e.path.value_or(0) & kPathReadEnded) != 0, f);
        break;
    case ReadOutcome::ErrorEnded:
    case ReadOutcome::BusBusyAfter:
        // The error interrupt ended the transfer: its flags say why.
        addErrorFindings(e, false, f);
        addOutcomeFinding(board, e, f);
        addValueFindings(board, e, f);
        break;
    case ReadOutcome::BusBusyBeforeStart:
    case ReadOutcome::BlockStillOwned:
    case ReadOutcome::TransferTimedOut:
    case ReadOutcome::Other:
        addOutcomeFinding(board, e, f);
        addErrorFindings(e, false, f);
        addValueFindings(board, e, f);
        break;
    }
    addClockFinding(e, f);
    addRestartFinding(e, f);

    if (e.outcome == ReadOutcome::NotCaptured) {
        // Without the result every condition fits what arrived: none is named.
        d.condition = nullptr;
        d.equally.clear();
        d.kind = VerdictKind::Incomplete;
        d.id = "incomplete";
        d.verdict = verdictLine("incomplete: no result captured (" + f.front().title + ")", f, 1);
    } else if (e.outcome == ReadOutcome::Done) {
        const bool expected = e.value && *e.value == kExpectedValue;
        d.kind = expected ? VerdictKind::ReadOk : VerdictKind::ReadValue;
        if (expected) {
            d.id = "read-ok";
            d.verdict = verdictLine("read OK: register " + hexByte(board.read.registerAddress) + " = " +
                                        hexByte(*e.value),
                                    f, 0);
        } else if (!f.empty() && f.front().id == "unexpected-value") {
            d.id = f.front().id;
            d.verdict = verdictLine(f.front().title, f, 1);
        } else {
            // Done, but neither the echo nor b could be read.
            d.id = "read-done";
            d.verdict = verdictLine("read done, but its value was not captured", f, 0);
        }
    } else {
        d.kind = VerdictKind::ReadFailed;
        d.id = f.front().id;
        const bool unexplained = d.id == "read-failed" || d.id == "error-unnamed";
        if (unexplained && d.condition == nullptr) {
            d.kind = VerdictKind::NoMatch;
            d.verdict = verdictLine("the read failed (" + board.read.message.value_or("?") +
                                        ") and no known condition matches",
                                    f, 1);
        } else {
            d.verdict = verdictLine(f.front().title, f, 1);
        }
    }
    if (board.completeness == Completeness::Partial) {
        d.verdict += " (from a partial report)";
    }
    if (d.fromHealthy && !f.empty()) {
        d.fromHealthy->meaning = f.front().title;
    }
    return d;
}

const char* verdictKindName(VerdictKind kind)
{
    switch (kind) {
    case VerdictKind::ReadOk: return "read-ok";
    case VerdictKind::ReadValue: return "read-value";
    case VerdictKind::ReadFailed: return "read-failed";
    case VerdictKind::Incomplete: return "incomplete";
    case VerdictKind::NoMatch: return "no-match";
    case VerdictKind::Unreadable: return "unreadable";
    }
    return "?";
}

}  // namespace console
