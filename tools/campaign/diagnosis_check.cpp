#include "tools/campaign/diagnosis_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace campaign {
namespace {

constexpr uint32_t kAf = 1u << 10;
constexpr uint32_t kArlo = 1u << 9;
constexpr uint32_t kBerr = 1u << 8;
constexpr unsigned kExpectedValue = 0x40;
// The TIM2 tick as the record measures it: 1 ms on the crystal's PLL, nine
// times that on the internal oscillator. Anything from 3 ms on is the latter.
constexpr double kSlowTickNs = 3e6;

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The byte the wire shows refused first, as the devices saw the bus: the
// address for writing, the byte after it (the register number), or the
// address for reading after a repeated START. The master's own NACK of the
// byte it reads last is no refusal.
std::string refusedOnTheWire(const nlohmann::json& wire)
{
    enum class After { Nothing, WriteAddress, RegisterByte, ReadAddress };
    After after = After::Nothing;
    for (const nlohmann::json& r : wire) {
        const std::string kind = r.value("kind", "");
        if (kind == "start" || kind == "repeated-start" || kind == "stop") {
            after = After::Nothing;
            continue;
        }
        const bool ack = r.value("ack", true);
        const unsigned value = r.value("value", 0u);
        if (kind == "address") {
            const bool read = (value & 1) != 0;
            if (!ack) {
                return read ? "read-address-nack" : "address-nack";
            }
            after = read ? After::ReadAddress : After::WriteAddress;
        } else if (kind == "data") {
            if (after == After::WriteAddress && !ack) {
                return "register-nack";
            }
            if (after == After::WriteAddress) {
                after = After::RegisterByte;
            }
        }
    }
    return "";
}

// The verdicts that name a failed read's result line: the error behind "bus
// error" or the busy bus, each from the error capture when it shows one.
std::vector<std::string> namedFailures(const std::string& read, uint32_t sr1)
{
    std::vector<std::string> named;
    if (sr1 & kArlo) {
        named.push_back("arbitration-lost");
    }
    if (sr1 & kBerr) {
        named.push_back("bus-error");
    }
    if (sr1 & kAf) {
        named.insert(named.end(), {"address-nack", "register-nack", "read-address-nack", "nack"});
    }
    if (read == "!!!TO, readBytes, i2cBusyFlag" || read == "!!!TO, readBytes, i2cBusyFlag1") {
        // The transfer never ended, so no error interrupt ended it: the time-out comes first.
        return {"transfer-timeout", "block-still-owned"};
    }
    if (read == "!!!TO, readBytes, Bus busy") {
        named.insert(named.end(), {"bus-busy", "bus-busy-after"});
    } else if (named.empty()) {
        named.push_back("error-unnamed");
    }
    return named;
}

const char* const kNackFindings[] = {"address-nack", "register-nack", "read-address-nack", "nack"};

std::string nackFinding(const std::vector<std::string>& findings)
{
    for (const char* id : kNackFindings) {
        if (has(findings, id)) {
            return id;
        }
    }
    return "";
}

}  // namespace

std::vector<std::string> scheduleOf(const std::string& errors)
{
    std::vector<std::string> kinds;
    std::istringstream lines(errors);
    const std::string prefix = "chaos:   ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string text = line.substr(prefix.size());
        std::string kind = text.substr(0, text.find(':'));
        // Which acknowledge a refusing device refuses decides what the report can show.
        const size_t number = text.find('#');
        if (kind == "device-nack" && number != std::string::npos) {
            kind += " " + text.substr(number, 2);
        }
        kinds.push_back(kind);
    }
    return kinds;
}

DiagnosisCheck checkDiagnosis(const RunInput& run, const Verdict& judged, const console::Diagnosis& d)
{
    DiagnosisCheck check;
    check.schedule = scheduleOf(run.errors);
    check.verdict = d.id;
    check.text = d.verdict;
    for (const console::Finding& f : d.findings) {
        check.findings.push_back(f.id);
    }
    const nlohmann::json record = nlohmann::json::parse(run.record, nullptr, false);
    const auto contradiction = [&](const std::string& what) {
        check.contradictions.push_back(what + " (verdict: " + d.verdict + ")");
    };
    const bool readOk = d.kind == console::VerdictKind::ReadOk;
    const bool readDone = readOk || d.kind == console::VerdictKind::ReadValue;

    // The read's result, as the campaign read it.
    if (judged.read.empty()) {
        if (readDone) {
            contradiction("a read verdict for a report without the read's result");
        } else if (d.kind != console::VerdictKind::Incomplete && d.kind != console::VerdictKind::Unreadable) {
            contradiction("no 'incomplete' verdict for a report without the read's result");
        }
    } else if (!judged.readSucceeded && readDone) {
        contradiction("a read verdict for a read that failed with '" + judged.read + "'");
    } else if (judged.readSucceeded && !readDone) {
        contradiction("a failure for a read that succeeded with '" + judged.read + "'");
    } else if (judged.readSucceeded) {
        const bool expected = judged.readValue == kExpectedValue;
        if (expected != readOk) {
            contradiction(expected ? "0x40 called unexpected" : "read OK for a value other than 0x40");
        }
        if (!expected && !has(check.findings, "unexpected-value")) {
            contradiction("no value finding for " + std::to_string(judged.readValue));
        }
    }
    if (d.verdict.find("read OK") != std::string::npos && !readOk) {
        contradiction("'read OK' in a verdict that is not one");
    }
    if (!judged.readSucceeded && !judged.read.empty()) {
        const std::vector<std::string>& named = namedFailures(judged.read, judged.errorSr1.value_or(0));
        if (!has(named, d.id)) {
            contradiction("a verdict that does not name '" + judged.read + "'");
        }
    }

    // The error capture's flags, each named, none invented.
    const uint32_t sr1 = judged.errorSr1.value_or(0);
    if (judged.errorSr1) {
        const struct {
            uint32_t flag;
            const char* finding;
        } flags[] = {{kArlo, "arbitration-lost"}, {kBerr, "bus-error"}};
        for (const auto& f : flags) {
            if (((sr1 & f.flag) != 0) != has(check.findings, f.finding)) {
                contradiction(std::string(sr1 & f.flag ? "no finding '" : "an invented finding '") + f.finding +
                              "' for SR1 " + std::to_string(sr1));
            }
        }
        const std::string nack = nackFinding(check.findings);
        if (((sr1 & kAf) != 0) != !nack.empty()) {
            contradiction(std::string(sr1 & kAf ? "no NACK finding" : "an invented NACK finding") + " for SR1 " +
                          std::to_string(sr1));
        }
        // The refused byte, as the devices saw it, when nothing else disturbed the transfer.
        if ((sr1 & kAf) && !nack.empty() && (sr1 & (kArlo | kBerr)) == 0) {
            const std::string wire =
                record.is_object() ? refusedOnTheWire(record.value("wire", nlohmann::json::array())) : "";
            if (wire.empty()) {
                check.unseen.push_back("AF, but no refused byte on the wire");
            } else if (nack == "nack") {
                check.unseen.push_back("AF of the " + wire + " kind, not placed by the path");
            } else if (nack != wire) {
                contradiction("'" + nack + "' where the wire shows '" + wire + "'");
            }
        }
    }

    // The clock: a dead crystal named only when the tick ran slow.
    const double tickNs = record.is_object() ? record.value("tickNs", 0.0) : 0.0;
    const bool slowTick = tickNs >= kSlowTickNs;
    if (has(check.findings, "crystal-dead") && tickNs > 0 && !slowTick) {
        contradiction("a dead crystal named while the tick ran at " + std::to_string(tickNs / 1e6) + " ms");
    }
    if (slowTick && !has(check.findings, "crystal-dead")) {
        const console::ClockBand band = d.evidence.clock.band;
        check.unseen.push_back(band == console::ClockBand::Unknown ? "a dead crystal, the storm not measurable"
                               : band == console::ClockBand::Unsure
                                   ? "a dead crystal, the storm in the unsure band"
                                   : "a dead crystal, the storm lengthened into the crystal's band");
    }
    return check;
}

std::vector<std::string> checkCuts(const RunInput& run, const Verdict& judged,
                                   const std::vector<console::ModelRun>& models)
{
    std::vector<std::string> contradictions;
    if (judged.read.empty()) {
        return contradictions;
    }
    // The start of the result's line (a result on the header line cuts the header too).
    const size_t result = run.console.find(judged.read);
    if (result == std::string::npos) {
        return contradictions;
    }
    const size_t lineStart = run.console.rfind('\r', result);
    const size_t end = lineStart == std::string::npos ? 0 : lineStart;
    for (const size_t cut : {end / 3, end * 2 / 3, end}) {
        const console::Diagnosis d = console::diagnose(console::parseReport(run.console.substr(0, cut)), models);
        if (d.kind != console::VerdictKind::Incomplete && d.kind != console::VerdictKind::Unreadable) {
            contradictions.push_back("the log cut at byte " + std::to_string(cut) + ", before the read's result, is "
                                     "diagnosed '" + d.verdict + "'");
        }
    }
    return contradictions;
}

}  // namespace campaign
