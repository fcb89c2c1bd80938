#include "tools/console/output.h"

#include <cstdio>
#include <functional>
#include <sstream>

#include "tools/console/decode.h"

namespace console {
namespace {

const char* const kGreen = "\033[32m";
const char* const kRed = "\033[31m";
const char* const kYellow = "\033[33m";
const char* const kBold = "\033[1m";
const char* const kReset = "\033[0m";

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string optionalNumber(const std::optional<uint32_t>& value)
{
    return value ? std::to_string(*value) : "?";
}

std::string flagsOrUnknown(const std::optional<uint32_t>& value, bool sr1)
{
    return value ? joinFlags(sr1 ? sr1Flags(*value) : sr2Flags(*value)) : "?";
}

std::string pad(std::string text, size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

void writeEntries(std::ostream& out, const Report& report)
{
    if (report.entries.empty()) {
        return;
    }
    out << "\nTrace (SR1, SR2 at the handler's entry -> exit; branches newly taken)\n";
    for (const EntryRun& run : foldEntries(report.entries)) {
        const std::string label =
            run.count() == 1 ? "entry " + std::to_string(run.first)
                             : "entries " + std::to_string(run.first) + "-" + std::to_string(run.last);
        const std::string times = run.count() == 1 ? "" : std::to_string(run.count()) + "x ";
        if (!run.recorded) {
            out << "  " << pad(label, 13) << times << "not recorded: no such event interrupt\n";
            continue;
        }
        const TraceEntry& e = run.entry;
        out << "  " << pad(label, 13) << times << eventOf(e.sr1Entry.value_or(0)) << '\n';
        out << "  " << pad("", 13) << pad("SR1 " + flagsOrUnknown(e.sr1Entry, true) + " -> " +
                                              flagsOrUnknown(e.sr1Exit, true), 28)
            << "SR2 " << flagsOrUnknown(e.sr2Entry, false) << " -> " << flagsOrUnknown(e.sr2Exit, false) << '\n';
        out << "  " << pad("", 13) << describeEntry(e) << '\n';
    }
}

void writeDiagnosis(std::ostream& out, const Diagnosis& d, const std::function<std::string(const char*, const std::string&)>& paint)
{
    const char* verdictColour = d.kind == VerdictKind::ReadOk && d.findings.empty() ? kGreen
                                : d.kind == VerdictKind::ReadFailed || d.kind == VerdictKind::ReadValue
                                    ? kRed
                                    : kYellow;
    out << paint(kBold, "Verdict: ") << paint(verdictColour, d.verdict) << '\n';
    for (const Finding& f : d.findings) {
        out << "  seen:  " << f.text << '\n';
        out << "  check: " << f.check << '\n';
    }
    if (d.findings.empty() && d.kind == VerdictKind::ReadOk) {
        out << "  check: nothing: the bus and the device behave as on a good board\n";
    }
    if (d.kind == VerdictKind::Unreadable) {
        return;
    }
    if (d.kind != VerdictKind::Incomplete) {
        if (d.condition != nullptr) {
            out << "  the emulator shows the same for: " << d.condition->id << " (" << d.condition->title << ")";
            for (const Condition* c : d.equally) {
                out << "; " << c->id << " (" << c->title << ")";
            }
            out << '\n';
        } else if (!d.ranking.empty()) {
            const Ranked& nearest = d.ranking.front();
            char far[48];
            std::snprintf(far, sizeof far, "at distance %.1f", nearest.distance);
            out << "  no emulated condition shows this (nearest: " << nearest.model->condition->id << ", "
                << (nearest.allowed() ? std::string(far) : "ruled out: " + nearest.rejection) << ")\n";
        }
    }
    if (d.fromHealthy) {
        const Difference& diff = *d.fromHealthy;
        out << "  first difference from the healthy board: " << diff.where << ": board " << diff.board
            << ", healthy board " << diff.model << (diff.meaning.empty() ? "" : " - " + diff.meaning) << '\n';
    } else if (!d.ranking.empty()) {
        const ClockBand band = d.evidence.clock.band;
        const bool timing = band == ClockBand::Internal || band == ClockBand::Unsure;
        out << "  first difference from the healthy board: "
            << (timing ? "none but the event count (the CPU's speed, above)" : "none") << '\n';
    }
    if (!d.ranking.empty()) {
        out << "  distance to each emulated condition:\n";
        for (const Ranked& ranked : d.ranking) {
            char distance[32];
            std::snprintf(distance, sizeof distance, "%6.1f", ranked.distance);
            std::string emulator;
            for (const std::string& option : ranked.model->condition->emulator) {
                emulator += (emulator.empty() ? "" : " ") + option;
            }
            out << "  " << distance << "  " << pad(ranked.model->condition->id, 14)
                << (ranked.allowed() ? (emulator.empty() ? "(default board)" : emulator)
                                     : pad(emulator.empty() ? "(default board)" : emulator, 28) + "ruled out: " +
                                           ranked.rejection)
                << '\n';
        }
    }
    out << '\n';
}

}  // namespace

std::string textReport(const Report& r, const Diagnosis* diagnosis, bool colour)
{
    const auto paint = [&](const char* code, const std::string& text) {
        return colour ? std::string(code) + text + kReset : text;
    };
    std::ostringstream out;
    if (diagnosis != nullptr) {
        writeDiagnosis(out, *diagnosis, paint);
    }
    const char* statusColour = r.completeness == Completeness::Complete  ? kGreen
                               : r.completeness == Completeness::Partial ? kYellow
                                                                         : kRed;
    out << "Report: " << paint(statusColour, completenessName(r.completeness)) << ", " << r.lines << " lines\n";
    for (const std::string& missing : r.missing) {
        if (r.completeness != Completeness::Unreadable) {
            out << "  missing: " << missing << '\n';
        }
    }
    for (const UnreadableLine& line : r.unreadable) {
        out << "  unreadable line " << line.line << ": " << line.text << '\n';
    }
    if (r.unreadableCount > r.unreadable.size()) {
        out << "  ... and " << r.unreadableCount - r.unreadable.size() << " more unreadable lines\n";
    }
    for (const std::string& note : r.notes) {
        out << "  note: " << note << '\n';
    }
    if (r.notesDropped > 0) {
        out << "  ... and " << r.notesDropped << " more notes\n";
    }
    if (r.lineNoise) {
        out << "  note: many bytes are line noise: is the terminal at 256000 baud, 8N1?\n";
    }
    if (r.completeness != Completeness::Unreadable) {
        out << '\n';
        if (r.setup) {
            out << "  set-up      " << *r.setup << '\n';
        }
        if (r.read.header) {
            out << "  read        device " << hex(r.read.deviceAddress >> 1, 2) << " (" << hex(r.read.deviceAddress, 2)
                << " on the wire), register " << hex(r.read.registerAddress, 2) << ", " << r.read.length
                << (r.read.length == 1 ? " byte\n" : " bytes\n");
        }
        if (!r.read.block.empty()) {
            out << "  block      ";
            for (const auto& [name, value] : r.read.block) {
                out << ' ' << name << ' ' << value;
            }
            out << '\n';
        }
        if (r.read.doneCount) {
            out << "  result      " << r.read.echoed.value_or("") << ". Done (" << *r.read.doneCount << " read).\n";
        }
        if (r.read.message) {
            out << "  result      " << paint(kRed, *r.read.message) << '\n';
        }
        if (r.b) {
            const std::string meaning = bMeaning(r);
            const bool value = meaning.rfind("0x", 0) == 0;
            out << "  b           " << *r.b << (value ? " (" + meaning + ")" : ": " + meaning) << '\n';
        }
        if (r.eventCount) {
            out << "  interrupts  " << *r.eventCount << (*r.eventCount == 1 ? " event interrupt\n" : " event interrupts\n");
        }
        writeEntries(out, r);
        if (r.pathFlags) {
            out << "\nBranches taken (ISR_I2C_DebugFlags " << hex(*r.pathFlags, 8) << ")\n";
            for (const std::string& text : branchTexts(*r.pathFlags)) {
                out << "  " << text << '\n';
            }
            if (*r.pathFlags == 0) {
                out << "  none: no event interrupt\n";
            }
        }
        if (r.errorSr1 || r.errorSr2) {
            out << "\nError capture (ISRERROR): SR1 " << flagsOrUnknown(r.errorSr1, true) << " ("
                << optionalNumber(r.errorSr1) << "), SR2 " << flagsOrUnknown(r.errorSr2, false) << " ("
                << optionalNumber(r.errorSr2) << "): " << errorMeaning(r.errorSr1.value_or(0)) << '\n';
        }
    }
    return out.str();
}

namespace {

nlohmann::json optionalJson(const std::optional<uint32_t>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json registerJson(const std::optional<uint32_t>& value, bool sr1)
{
    if (!value) {
        return nullptr;
    }
    return {{"value", *value}, {"flags", sr1 ? sr1Flags(*value) : sr2Flags(*value)}};
}

nlohmann::json differenceJson(const std::optional<Difference>& d)
{
    if (!d) {
        return nullptr;
    }
    return {{"where", d->where}, {"board", d->board}, {"model", d->model}, {"meaning", d->meaning}};
}

nlohmann::json stringOrNull(const std::optional<std::string>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json branchesJson(uint32_t bits)
{
    nlohmann::json list = nlohmann::json::array();
    for (const BranchName& b : branchNames(bits)) {
        list.push_back({{"bit", b.bit}, {"id", b.id}, {"text", b.text}});
    }
    return list;
}

nlohmann::json diagnosisJson(const Diagnosis& d)
{
    nlohmann::json j;
    j["verdict"] = {{"id", d.id}, {"kind", verdictKindName(d.kind)}, {"text", d.verdict}};
    j["findings"] = nlohmann::json::array();
    for (const Finding& f : d.findings) {
        j["findings"].push_back(
            {{"id", f.id}, {"title", f.title}, {"text", f.text}, {"check", f.check}, {"sure", f.sure}});
    }
    j["condition"] = d.condition ? nlohmann::json(d.condition->id) : nlohmann::json(nullptr);
    j["equally"] = nlohmann::json::array();
    for (const Condition* c : d.equally) {
        j["equally"].push_back(c->id);
    }
    j["ranking"] = nlohmann::json::array();
    for (const Ranked& ranked : d.ranking) {
        j["ranking"].push_back({{"condition", ranked.model->condition->id},
                                {"emulator", ranked.model->condition->emulator},
                                {"distance", ranked.distance},
                                {"ruled_out", ranked.allowed() ? nlohmann::json(nullptr)
                                                               : nlohmann::json(ranked.rejection)}});
    }
    j["first_difference"] = differenceJson(d.fromHealthy);
    const ClockMeasure& clock = d.evidence.clock;
    j["clock"] = {{"band", clockBandName(clock.band)},
                  {"storm_interrupts", clock.band == ClockBand::Unknown ? nlohmann::json(nullptr)
                                                                        : nlohmann::json(clock.stormInterrupts)},
                  {"cycles_per_interrupt", clock.band == ClockBand::Unknown
                                               ? nlohmann::json(nullptr)
                                               : nlohmann::json(clock.cyclesPerInterrupt)}};
    return j;
}

}  // namespace

nlohmann::json jsonReport(const std::string& source, const Report& r, const Diagnosis* diagnosis)
{
    nlohmann::json doc;
    doc["format"] = "velquarin-console/2";
    doc["source"] = source;
    doc["status"] = completenessName(r.completeness);
    doc["lines"] = r.lines;
    doc["missing"] = r.missing;
    doc["notes"] = r.notes;
    doc["notes_dropped"] = r.notesDropped;
    doc["restarts"] = r.restarts;
    doc["line_noise"] = r.lineNoise;
    doc["unreadable_lines"] = nlohmann::json::array();
    for (const UnreadableLine& line : r.unreadable) {
        doc["unreadable_lines"].push_back({{"line", line.line}, {"text", line.text}});
    }
    doc["unreadable_count"] = r.unreadableCount;
    if (diagnosis != nullptr) {
        doc["diagnosis"] = diagnosisJson(*diagnosis);
    } else {
        doc["diagnosis"] = nullptr;
    }

    nlohmann::json report;
    report["banner"] = r.banner;
    report["setup"] = stringOrNull(r.setup);
    report["started"] = r.started;
    report["count_before_read"] = optionalJson(r.countBeforeRead);
    report["while_count"] = optionalJson(r.whileCount);
    nlohmann::json read;
    read["device_address"] = r.read.header ? nlohmann::json(r.read.deviceAddress) : nlohmann::json(nullptr);
    read["length"] = r.read.header ? nlohmann::json(r.read.length) : nlohmann::json(nullptr);
    read["register"] = r.read.header ? nlohmann::json(r.read.registerAddress) : nlohmann::json(nullptr);
    read["block"] = nlohmann::json::object();
    for (const auto& [name, value] : r.read.block) {
        read["block"][name] = value;
    }
    read["echoed"] = stringOrNull(r.read.echoed);
    read["done_count"] = r.read.doneCount ? nlohmann::json(*r.read.doneCount) : nlohmann::json(nullptr);
    read["message"] = stringOrNull(r.read.message);
    report["read"] = read;
    report["b"] = optionalJson(r.b);
    report["event_count"] = optionalJson(r.eventCount);
    report["entries"] = nlohmann::json::array();
    for (const TraceEntry& e : r.entries) {
        report["entries"].push_back({
            {"index", e.index},
            {"event", e.sr1Entry ? nlohmann::json(eventOf(*e.sr1Entry)) : nlohmann::json(nullptr)},
            {"sr1_entry", registerJson(e.sr1Entry, true)},
            {"sr2_entry", registerJson(e.sr2Entry, false)},
            {"sr1_exit", registerJson(e.sr1Exit, true)},
            {"sr2_exit", registerJson(e.sr2Exit, false)},
            {"path_entry", optionalJson(e.flagsEntry)},
            {"path_exit", optionalJson(e.flagsExit)},
            {"new_branches", e.flagsEntry && e.flagsExit ? branchesJson(e.newBranches()) : nlohmann::json(nullptr)},
        });
    }
    report["folded"] = nlohmann::json::array();
    for (const EntryRun& run : foldEntries(r.entries)) {
        report["folded"].push_back({{"first", run.first}, {"last", run.last}, {"recorded", run.recorded}});
    }
    report["path_flags"] = r.pathFlags ? nlohmann::json{{"value", *r.pathFlags}, {"branches", branchesJson(*r.pathFlags)}}
                                       : nlohmann::json(nullptr);
    report["error_capture"] = {
        {"sr1", registerJson(r.errorSr1, true)},
        {"sr2", registerJson(r.errorSr2, false)},
        {"meaning", r.errorSr1 ? nlohmann::json(errorMeaning(*r.errorSr1)) : nlohmann::json(nullptr)}};
    doc["report"] = report;
    return doc;
}

}  // namespace console
