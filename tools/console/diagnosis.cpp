#include "tools/console/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/console/decode.h"

namespace console {
namespace {

// A report this far from every model matches none of them.
constexpr double kNoMatch = 10.0;
// Path-flag bit 2: the write phase's ADDR branch, i.e. the address was acknowledged.
constexpr uint32_t kAddressAcknowledged = 1u << 2;
constexpr uint32_t kSr1Af = 1u << 10;
constexpr uint32_t kSr1Arlo = 1u << 9;
constexpr uint32_t kSr1Berr = 1u << 8;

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

double countTieBreak(uint32_t board, uint32_t model)
{
    const double ratio = std::fabs(std::log10((board + 1.0) / (model + 1.0)));
    return 0.1 * std::min(ratio, 5.0);
}

// What the board's report says went wrong, in words.
std::string causeOf(const Report& board)
{
    const uint32_t error = board.errorSr1.value_or(0);
    if (error & kSr1Af) {
        return board.pathFlags.value_or(0) & kAddressAcknowledged
                   ? "the device acknowledged its address but not the register number"
                   : "the device did not acknowledge its address";
    }
    if (error & kSr1Arlo) {
        return "another master won arbitration";
    }
    if (error & kSr1Berr) {
        return "a START or STOP in the middle of a byte (bus error)";
    }
    if (error != 0) {
        return errorMeaning(error);
    }
    const std::string message = board.read.message.value_or("");
    if (message.find("Bus busy") != std::string::npos) {
        return "the bus stayed busy (SDA or SCL held low) and the read gave up";
    }
    if (message.find("i2cBusyFlag") != std::string::npos) {
        return "the transfer did not end within the read's 1000 ms budget (SCL held low?)";
    }
    if (!message.empty()) {
        return "the read ended with '" + message + "'";
    }
    return "";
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

std::optional<Difference> structuralDifference(const Report& board, const Report& model)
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

bool readOk(const Report& model)
{
    return model.read.doneCount && !model.read.message && model.errorSr1.value_or(0) == 0;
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
    if (board.eventCount) {
        const uint32_t modelCount = model.eventCount.value_or(0);
        if ((*board.eventCount == 0) != (modelCount == 0)) {
            d += 4;
        }
        d += countTieBreak(*board.eventCount, modelCount);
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

std::optional<Difference> firstDifference(const Report& board, const Report& model)
{
    std::optional<Difference> d = structuralDifference(board, model);
    if (!d && board.eventCount && model.eventCount) {
        // Timing only: worth a word when the storm is of another order.
        const double ratio = (*board.eventCount + 1.0) / (*model.eventCount + 1.0);
        if (ratio > 2 || ratio < 0.5) {
            d = Difference{"event count", std::to_string(*board.eventCount), std::to_string(*model.eventCount),
                           ratio < 1 ? "fewer interrupts while the register number shifts out: the CPU runs slower "
                                       "than 72 MHz next to the bus (the crystal?)"
                                     : "more interrupts while the register number shifts out: the bus runs slower "
                                       "than 5 kHz next to the CPU"};
        }
    }
    if (d && d->meaning.empty()) {
        d->meaning = causeOf(board);
    }
    return d;
}

Diagnosis diagnose(const Report& board, const std::vector<ModelRun>& models)
{
    Diagnosis result;
    for (const ModelRun& model : models) {
        result.ranking.push_back(Ranked{&model, distance(board, model.report)});
    }
    std::stable_sort(result.ranking.begin(), result.ranking.end(),
                     [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
    for (const ModelRun& model : models) {
        if (model.condition == &healthyCondition()) {
            result.fromHealthy = firstDifference(board, model.report);
        }
    }

    if (board.completeness == Completeness::Unreadable || result.ranking.empty()) {
        result.kind = VerdictKind::Unreadable;
        result.verdict = board.lineNoise ? "unreadable: line noise - is the terminal at 256000 baud, 8N1?"
                                         : "unreadable: no line of a Velquarin report";
        result.hint = "check the adapter's RX on PA9, a common ground, and 256000 baud 8N1; then press reset";
        return result;
    }
    const Ranked& best = result.ranking.front();
    result.condition = best.model->condition;
    for (size_t i = 1; i < result.ranking.size(); i++) {
        if (std::fabs(result.ranking[i].distance - best.distance) < 1e-9) {
            result.equally.push_back(result.ranking[i].model->condition);
        }
    }
    result.hint = result.condition->hint;
    if (best.distance >= kNoMatch) {
        result.kind = VerdictKind::NoMatch;
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", best.distance);
        result.verdict = "no known condition matches (nearest: " + result.condition->title + ", distance " + text + ")";
    } else if (readOk(best.model->report)) {
        // The healthy board, or a condition whose read still succeeds and
        // differs from it only in timing (the crystal).
        result.kind = VerdictKind::ReadOk;
        char text[96];
        if (board.b && board.read.header) {
            std::snprintf(text, sizeof text, "read OK: register 0x%02x = 0x%02x", board.read.registerAddress,
                          *board.b & 0xFF);
        } else {
            std::snprintf(text, sizeof text, "read OK");
        }
        result.verdict = text;
        if (result.condition != &healthyCondition()) {
            result.verdict += ", but " + result.condition->title;
        }
    } else {
        result.kind = VerdictKind::Condition;
        result.verdict = result.condition->title;
    }
    if (board.completeness == Completeness::Partial) {
        result.verdict += " (from a partial report)";
    }
    return result;
}

const char* verdictKindName(VerdictKind kind)
{
    switch (kind) {
    case VerdictKind::ReadOk: return "read-ok";
    case VerdictKind::Condition: return "condition";
    case VerdictKind::NoMatch: return "no-match";
    case VerdictKind::Unreadable: return "unreadable";
    }
    return "?";
}

}  // namespace console
