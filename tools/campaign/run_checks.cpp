/*
 * Judges one finished run, turning its end state, console log, stderr and JSON record into a
 * verdict with the read's result and a list of violations. Runs that were killed, crashed or left
 * no record are settled first; for the others the console log is read in the order the firmware
 * prints it. ReportReader keeps the position and the first mismatch, after which its checks do
 * nothing, so judge can call them in a row and ask for the problem once at the end. The read's
 * result is then held against the record: the byte on the wire, the times of the console bytes,
 * the LED and the error interrupt. Those times are indexed by console byte, which is why lines
 * carry their offsets.
 */
#include "tools/campaign/run_checks.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace campaign {

namespace {

constexpr const char* kReadHeader = "I2Cdev (0xd0) reading 1 bytes from 0x6b...";
constexpr const char* kRuler = "10987654321098765432109876543210";
constexpr uint8_t kReadAddressByte = 0xd1;  // 0x68, reading
constexpr unsigned kTraceEntries = 6;
// What the report must show as b after a failed read; judge compares the two.
constexpr unsigned kFailedReadValue = 99;

struct Line {
    std::string text;
    size_t end;  // console offset of its LF (or of its last byte)
};

// Lines end with LF then CR: the CR opens the next line.
std::vector<Line> splitLines(const std::string& console)
{
    std::vector<Line> lines;
    std::string text;
    // Offsets count the raw bytes, including the CRs dropped from the text: "ab", LF, CR, "cd"
    // gives "ab" ending at 2 and "cd" ending at 5.
    for (size_t i = 0; i < console.size(); i++) {
        const char c = console[i];
        if (c == '\n') {
            lines.push_back(Line{text, i});
            text.clear();
        } else if (c != '\r') {
            text.push_back(c);
        }
    }
    // Keeps a last line that has no LF, as in a log that stops in the middle of a line. A lone CR
    // at the end adds no line.
    if (!text.empty()) {
        lines.push_back(Line{text, console.size() - 1});
    }
    return lines;
}

// Reads the report line by line, skipping empty lines; the first line that
// does not match what the firmware prints there is the finding.
class ReportReader {
public:
    explicit ReportReader(std::vector<Line> lines) : lines_(std::move(lines)) {}

    const std::string& problem() const { return problem_; }
    bool ok() const { return problem_.empty(); }

    // Consumes and returns the next line that is not empty, or records a failure and returns null
    // at the end. The pointer stays valid as long as the reader, whose lines do not change. Unlike
    // the checks below it does not look at earlier failures, so a caller must test ok() first.
    const Line* next(const std::string& expecting)
    {
        while (at_ < lines_.size() && lines_[at_].text.empty()) {
            at_++;
        }
        if (at_ == lines_.size()) {
            fail("ends before " + expecting);
            return nullptr;
        }
        return &lines_[at_++];
    }

    // After an earlier failure this neither consumes a line nor reports, so one mismatch does not
    // set off a chain of others.
    void exact(const std::string& expected)
    {
        if (!ok()) {
            return;
        }
        const Line* line = next("'" + expected + "'");
        if (line != nullptr && line->text != expected) {
            fail("'" + line->text + "' where '" + expected + "' belongs");
        }
    }

    void prefix(const std::string& expected)
    {
        if (!ok()) {
            return;
        }
        const Line* line = next("'" + expected + "...'");
        // rfind with position 0 can match only at the start of the line, which makes it a
        // starts-with test.
        if (line != nullptr && line->text.rfind(expected, 0) != 0) {
            fail("'" + line->text + "' where '" + expected + "...' belongs");
        }
    }

    // "name:" then tabs then a decimal number.
    uint64_t value(const std::string& name)
    {
        if (!ok()) {
            return 0;
        }
        const Line* line = next(name + ":");
        if (line == nullptr) {
            return 0;
        }
        // Ten digits are enough for any 32-bit number, up to 4294967295, and few enough that
        // stoull cannot overflow. A failure returns 0, which is also a legal value, so only ok()
        // tells the two apart.
        static const std::regex pattern("([^:]+):\t+([0-9]{1,10})");
        std::smatch m;
        if (!std::regex_match(line->text, m, pattern) || m[1] != name) {
            fail("'" + line->text + "' where the value of " + name + " belongs");
            return 0;
        }
        return std::stoull(m[2]);
    }

    // Checks only the form of the word; which bits are set is not judged.
    void flagWord(const std::string& what)
    {
        if (!ok()) {
            return;
        }
        static const std::regex pattern("[01]{32}");
        const Line* line = next(what);
        if (line != nullptr && !std::regex_match(line->text, pattern)) {
            fail("'" + line->text + "' where " + what + " (32 binary digits) belongs");
        }
    }

    // Keeps the first problem only, since later ones may merely follow from it.
    void fail(const std::string& problem)
    {
        if (ok()) {
            problem_ = problem;
        }
    }

private:
    std::vector<Line> lines_;
    size_t at_ = 0;
    std::string problem_;
};

// The result counts only when ended is true, which means that a known verdict line was found.
// Until then success is false and value is 0, just as after a read that failed.
struct ReadOutcome {
    bool success = false;
    unsigned value = 0;
    std::string text;
    size_t startOffset = 0;  // console offset of the header's last byte
    size_t endOffset = 0;    // console offset of the verdict line's end
    bool ended = false;
};

// The header, then either the verdict on the same line (a time-out before the
// START), or the transfer block narrated line by line and the verdict.
ReadOutcome readTheRead(ReportReader& report, const std::string& console)
{
    ReadOutcome read;
    const Line* header = report.next("the read");
    if (header == nullptr) {
        return read;
    }
    if (header->text.rfind(kReadHeader, 0) != 0) {
        report.fail("'" + header->text + "' where the read's header belongs");
        return read;
    }
    // If the header, 42 characters long, begins at offset 100, this is 141. The time of that byte
    // is the start of the read's measured duration.
    read.startOffset = console.find(kReadHeader) + std::string(kReadHeader).size() - 1;
    const Line* verdict = header;
    std::string text = header->text.substr(std::string(kReadHeader).size());
    // Text after the header is already the verdict. Otherwise eight named values must follow in
    // this order, and the verdict stands on a line of its own, which then supplies endOffset.
    if (text.empty()) {
        for (const char* field : {"deviceAddress", "i2cDirectionWrite", "i2cBusyFlag", "regAddr", "rxBufferIndex",
                                  "rxRemainCount", "txCount", "txBufferIndex"}) {
            report.value(field);
        }
        // next would go on reading after a failed field, so ok() is asked first.
        verdict = report.ok() ? report.next("the read's verdict") : nullptr;
        if (verdict == nullptr) {
            return read;
        }
        text = verdict->text;
    }
    static const std::regex done("([0-9a-f]{1,2})\\. Done \\(1 read\\)\\.");
    static const std::regex failed("  !!!(TO, readBytes, (i2cBusyFlag1|i2cBusyFlag|Bus busy)|ERR, readBytes, bus error)");
    std::smatch m;
    if (std::regex_match(text, m, done)) {
        read.success = true;
        // The value is printed in hexadecimal without a prefix: "40" becomes 64.
        read.value = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    } else if (!std::regex_match(text, failed)) {
        report.fail("'" + text + "' where the read's verdict belongs");
        return read;
    }
    // Failure lines begin with two spaces, which are cut so that the stored text starts with
    // "!!!".
    read.text = text.substr(text.find_first_not_of(' '));
    read.endOffset = verdict->end;
    read.ended = true;
    return read;
}

// The byte the device put on the wire for the read: the data byte after the
// last acknowledged read address.
std::optional<unsigned> byteOnTheWire(const nlohmann::json& wire)
{
    std::optional<unsigned> byte;
    bool afterReadAddress = false;
    for (const nlohmann::json& r : wire) {
        const std::string kind = r.value("kind", "");
        if (kind == "address") {
            // Another acknowledged read address discards the byte found so far, so the last such
            // attempt counts. A refused one leaves an earlier byte in place.
            afterReadAddress = r.value("value", 0u) == kReadAddressByte && r.value("ack", false);
            if (afterReadAddress) {
                byte.reset();
            }
        } else if (kind == "data" && afterReadAddress && !byte) {
            // Only the first data byte after the address is taken; further ones are passed over
            // until a new read address.
            byte = r.value("value", 0u);
        } else if (kind != "data") {
            // A start, a stop or any other entry that is not data closes the read phase but keeps
            // the byte already found.
            afterReadAddress = false;
        }
    }
    return byte;
}

// Whether the bus did anything after the console's last byte.
bool busActiveAfter(const nlohmann::json& wire, const nlohmann::json& consoleNs)
{
    // With either list empty there is nothing to compare. Otherwise only the two last entries are
    // compared, which relies on both lists being in time order.
    if (consoleNs.empty() || wire.empty()) {
        return false;
    }
    return wire.back().value("ns", 0.0) > consoleNs.back().get<double>();
}

std::string seconds(double s)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(4);
    out << s << " s";
    return out.str();
}

bool allowedStderrLine(const std::string& line)
{
    // regex_match demands that the whole line fits, so additional text before a known message
    // makes it unexpected.
    static const std::regex allowed(
        "chaos: .*|velquarin-sim: (parked|fault|time limit|breakpoint) after [0-9.]+ s board time, .*");
    return std::regex_match(line, allowed);
}

}  // namespace

Verdict judge(const RunInput& run)
{
    Verdict verdict;
    const auto violate = [&verdict](const std::string& kind, const std::string& detail) {
        verdict.violations.push_back(Violation{kind, detail});
    };

    // The early returns here and below leave the read empty: output that may stop anywhere would
    // only add violations that follow from the first one.
    if (run.ended == RunInput::Ended::WallTimeout) {
        violate("wall-timeout", "killed after its wall-clock allowance");
        return verdict;
    }
    if (run.ended == RunInput::Ended::Signalled) {
        violate("crash", "killed by signal " + std::to_string(run.code));
        return verdict;
    }
    // Status 3 and 4 are judged further down as a fault and a hang; their record and console log
    // are still examined in full.
    if (run.code != 0 && run.code != 3 && run.code != 4) {
        violate("crash", "exit status " + std::to_string(run.code));
        return verdict;
    }
    // With exceptions switched off, broken or empty text gives a discarded value instead of a
    // throw.
    const nlohmann::json record = nlohmann::json::parse(run.record, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        violate("crash", "no run record");
        return verdict;
    }
    verdict.boardSeconds = record.value("boardNs", 0.0) / 1e9;
    if (run.code == 3) {
        violate("fault", record.value("message", ""));
    } else if (run.code == 4) {
        violate("hang", "not parked after " + seconds(verdict.boardSeconds) + " of board time");
    }

    // Gathers the record's diagnostics and the unexpected stderr lines, which together make a
    // single violation that quotes the first.
    std::vector<std::string> unexpected;
    for (const nlohmann::json& d : record.value("diagnostics", nlohmann::json::array())) {
        unexpected.push_back(d.get<std::string>());
    }
    std::istringstream errors(run.errors);
    for (std::string line; std::getline(errors, line);) {
        // Lines with these two prefixes are not collected here; such messages count only through
        // the record's diagnostics.
        const bool reportedAbove = line.rfind("velquarin-sim: guest error: ", 0) == 0 ||
                                   line.rfind("velquarin-sim: unimplemented: ", 0) == 0;
        if (!allowedStderrLine(line) && !reportedAbove) {
            unexpected.push_back(line);
        }
    }
    if (!unexpected.empty()) {
        violate("diagnostics", unexpected.front() + (unexpected.size() > 1 ? " (and more)" : ""));
    }

    // The calls from here on mirror the report line by line, so their order is the format being
    // checked. A change to what the firmware prints needs the same change here.
    ReportReader report(splitLines(run.console));
    report.exact("starting Velquarin...");
    report.prefix("I2C1::init()...");
    report.exact("starting...-------------");
    report.value("i2c1_EV_ISR_Count");
    report.value("whileCount");
    // readTheRead begins with next, which ignores earlier failures, hence the test. The empty
    // outcome has ended false, so the checks of the read are skipped.
    const ReadOutcome read = report.ok() ? readTheRead(report, run.console) : ReadOutcome{};
    const uint64_t b = report.value("b");
    report.value("i2c1_EV_ISR_Count");
    // The entries must be numbered 0 to 5 in order; the loop stops at the first mismatch.
    for (unsigned i = 0; i < kTraceEntries && report.ok(); i++) {
        if (report.value("SRx und i2cDebug_DebugFlags bei i2c1_EV_ISR_Count") != i) {
            report.fail("trace entry " + std::to_string(i) + " is numbered otherwise");
        }
        report.exact("SRx ISRAnfang");
        report.value("1");
        report.value("2");
        report.exact("SRx ISREnde");
        report.value("1");
        report.value("2");
        report.exact(kRuler);
        report.exact("i2cDebugISRanfang_DebugFlags ISRAnfang");
        report.flagWord("the entry path flags");
        report.exact("i2cDebugISRende_DebugFlags ISREnde");
        report.flagWord("the exit path flags");
    }
    report.exact("ISR_I2C_DebugFlags");
    report.exact(kRuler);
    report.flagWord("the path flags of the transfer");
    report.exact("ISRERROR");
    const uint64_t errorSr1 = report.value("1");
    report.value("2");
    // After a read of 0x40, b must be 64; after a failed read it must be 99. An earlier problem in
    // the report takes precedence.
    if (report.ok() && read.ended && b != (read.success ? read.value : kFailedReadValue)) {
        report.fail("b is " + std::to_string(b) + " after '" + read.text + "'");
    }
    if (!report.ok()) {
        violate("report", report.problem());
    } else {
        // Set only for a report that was read to its end. After a failure errorSr1 would be 0,
        // which would look like a capture without any error flags.
        verdict.errorSr1 = static_cast<uint32_t>(errorSr1);
    }

    // Does not ask report.ok(): a report that goes wrong after the read still has its read judged.
    if (read.ended) {
        verdict.read = read.text;
        verdict.readSucceeded = read.success;
        verdict.readValue = read.value;
        const nlohmann::json times = record.value("consoleNs", nlohmann::json::array());
        // The record should hold one time per console byte. The start lies no later than the end,
        // so this one test covers both lookups.
        if (read.endOffset < times.size()) {
            verdict.readSeconds = (times[read.endOffset].get<double>() - times[read.startOffset].get<double>()) / 1e9;
            // The firmware's millisecond is its TIM2 tick: on a clock other
            // than the one it expects, the whole budget stretches with it.
            const double tick = record.value("tickNs", 0.0);
            // A tick of 9 ms gives a stretch of 9 and so a bound nine times as long; without a
            // measured tick the bound is left as it is.
            const double stretch = tick > 0 ? tick / 1e6 : 1.0;
            const double bound = (kReadBudgetSeconds + kReadMarginSeconds) * stretch;
            if (verdict.readSeconds > bound) {
                violate("overrun", "the read's verdict came " + seconds(verdict.readSeconds) +
                                       " after it started (bound " + seconds(bound) + ")");
            }
        } else {
            violate("crash", "the run record has fewer console times than the console has bytes");
        }
        if (read.success) {
            // Only a success claims a value, so a failed read is not compared with the wire.
            const std::optional<unsigned> wire = byteOnTheWire(record.value("wire", nlohmann::json::array()));
            if (!wire) {
                violate("wrong-byte", "success with " + std::to_string(read.value) + " but no byte was read on the wire");
            } else if (*wire != read.value) {
                violate("wrong-byte", "success with " + std::to_string(read.value) + " but the device sent " +
                                          std::to_string(*wire));
            }
        }
    }

    const bool errorInterrupt = record.value("errorInterruptRequests", 0u) > 0;
    const bool led = record.value("led", false);
    // A parked firmware still takes interrupts: a bus released after the
    // report (a line held for seconds) can end a transfer with an error that
    // the report, printed before, cannot show.
    const bool busAfterReport = busActiveAfter(record.value("wire", nlohmann::json::array()),
                                               record.value("consoleNs", nlohmann::json::array()));
    // The LED must be lit exactly when the record counts an error interrupt request. If that holds
    // and the report is well formed, SR1 must be nonzero in the same cases. The one exception is
    // an SR1 of 0 with bus activity after the last console byte; a nonzero SR1 without an error
    // interrupt is not excused.
    if (led != errorInterrupt) {
        violate("led", std::string("LED ") + (led ? "lit" : "off") + " but the error interrupt " +
                           (errorInterrupt ? "ran" : "never ran"));
    } else if (report.ok() && (errorSr1 != 0) != errorInterrupt && !(errorSr1 == 0 && busAfterReport)) {
        violate("led", "ISRERROR shows SR1 " + std::to_string(errorSr1) + " but the error interrupt " +
                           (errorInterrupt ? "ran" : "never ran"));
    }
    return verdict;
}

}  // namespace campaign
