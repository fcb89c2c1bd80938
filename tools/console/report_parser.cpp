// Reads a report line by line. Each line is recognised by its own text, not
// by its position, so a lost or repeated line costs only its own field; the
// few lines that mean different things in different places ("1:", "2:", a
// 32-digit word) take their meaning from the heading above them.
#include "tools/console/report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace console {
namespace {

// Turns a console log into a Report, one line at a time, whether the bytes come in one call or in
// many pieces. feed() joins pieces into lines and hands each to line(), which matches it against
// the fixed texts below and stores its values in a Report under construction. Headings set a small
// state (which heading, on which line, for which entry) that the value lines after them consult,
// so lines must be fed in log order. finish() works on a copy, adding what is missing and the
// completeness, so a report can be taken at any moment and feeding can go on.
constexpr std::string_view kBanner = "starting Velquarin...";
constexpr std::string_view kSetup = "I2C1::init()...";
constexpr std::string_view kStarted = "starting...-------------";
// Ends at "0x", so the text left after removing the prefix begins with the address digits.
constexpr std::string_view kReadHeader = "I2Cdev (0x";
// Searched for inside a line rather than at its start, because the echoed bytes come before it.
constexpr std::string_view kDone = ". Done (";
// The trailing space belongs to the prefix: what follows is then a plain "name:<tabs>value" field
// that nameValue() can split.
constexpr std::string_view kEntryHeader = "SRx und i2cDebug_DebugFlags bei ";
constexpr std::string_view kEntryStatus = "SRx ISRAnfang";
constexpr std::string_view kExitStatus = "SRx ISREnde";
constexpr std::string_view kRuler = "10987654321098765432109876543210";
constexpr std::string_view kEntryFlags = "i2cDebugISRanfang_DebugFlags ISRAnfang";
constexpr std::string_view kExitFlags = "i2cDebugISRende_DebugFlags ISREnde";
constexpr std::string_view kSummary = "ISR_I2C_DebugFlags";
constexpr std::string_view kErrorCapture = "ISRERROR";
constexpr std::string_view kCountName = "i2c1_EV_ISR_Count";

// Used both to recognise the block's value lines and to list those absent, so a name added here
// also becomes required for a complete report.
constexpr std::array<std::string_view, 8> kBlockNames = {"deviceAddress", "i2cDirectionWrite", "i2cBusyFlag",
                                                         "regAddr",       "rxBufferIndex",     "rxRemainCount",
                                                         "txCount",       "txBufferIndex"};

// Where a "1:"/"2:" line or a 32-digit word belongs.
enum class Heading { None, EntryStatus, ExitStatus, EntryFlags, ExitFlags, Summary, ErrorCapture };

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Digits only: empty text, signs and spaces are refused. Ten digits are the most a 32-bit value
// needs, and the 64-bit accumulator holds any of them, so the range check comes last: "4294967295"
// passes and "4294967296" does not.
std::optional<uint32_t> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Takes lower-case digits only, without a "0x" prefix. The limit of eight digits keeps the 32-bit
// accumulator from overflowing.
std::optional<uint32_t> hexadecimal(std::string_view text)
{
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// The first character becomes bit 31 and the last bit 0. Exactly 32 characters are required, so a
// word that lost a digit is refused rather than read shifted.
std::optional<uint32_t> binaryWord(std::string_view text)
{
    if (text.size() != 32 || text.find_first_not_of("01") != std::string_view::npos) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        value = (value << 1) | static_cast<uint32_t>(c - '0');
    }
    return value;
}

// "name:<tabs>value" as Serial::printlnVal prints it.
struct NameValue {
    // A view into the parsed line, valid only as long as that line's buffer is.
    std::string_view name;
    uint32_t value;
};

// Everything after the gap must be a decimal number, so trailing characters make the whole line
// fail.
std::optional<NameValue> nameValue(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const size_t value = line.find_first_not_of("\t ", colon + 1);
    // At least one tab or space must follow the colon: "b:\t64" gives b = 64, while "b:64" is
    // refused, as is a name with no value.
    if (value == colon + 1 || value == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint32_t> number = decimal(line.substr(value));
    if (!number) {
        return std::nullopt;
    }
    return NameValue{line.substr(0, colon), *number};
}

// Looks at no more than the first 80 input bytes. An escaped byte takes four characters, so the
// result can be longer than 80, but stays bounded.
std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 80)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (text.size() > 80) {
        out += "...";
    }
    return out;
}

std::string_view withoutIndent(std::string_view message)
{
    // Text of spaces only, or none, makes the search return npos; the min() turns that into the
    // full length and so an empty result instead of an out-of-range substr().
    return message.substr(std::min(message.find_first_not_of(' '), message.size()));
}

void addMissing(std::vector<std::string>& missing, bool present, const std::string& what)
{
    if (!present) {
        missing.push_back(what);
    }
}

// The texts are meant for display and come out in the order the report prints its parts. An empty
// result is what finish() takes as Complete.
std::vector<std::string> missingParts(const Report& r)
{
    std::vector<std::string> missing;
    addMissing(missing, r.banner, "the banner");
    addMissing(missing, r.setup.has_value(), "the bus set-up line");
    addMissing(missing, r.started, "the start line");
    addMissing(missing, r.countBeforeRead.has_value(), "the event count before the read");
    addMissing(missing, r.whileCount.has_value(), "whileCount");
    addMissing(missing, r.read.header, "the read's header");
    // A read that gave up on its header line never printed the transfer block, so its names are
    // not counted as missing.
    if (!r.read.messageOnHeaderLine) {
        for (const std::string_view name : kBlockNames) {
            const bool seen = std::any_of(r.read.block.begin(), r.read.block.end(),
                                          [&](const auto& v) { return v.first == name; });
            addMissing(missing, seen, "transfer block " + std::string(name));
        }
    }
    // Either outcome counts as a result: the closing line or a "!!!" message.
    addMissing(missing, r.read.doneCount || r.read.message, "the read's result");
    addMissing(missing, r.b.has_value(), "b");
    addMissing(missing, r.eventCount.has_value(), "the event count");
    for (unsigned k = 0; k < kReportedEntries; k++) {
        const TraceEntry* e = r.entry(k);
        // A wholly absent entry is named once; one whose heading arrived is checked part by part.
        // SR1 and SR2 count as one part, so losing either reports the pair.
        if (e == nullptr) {
            missing.push_back("trace entry " + std::to_string(k));
            continue;
        }
        addMissing(missing, e->sr1Entry && e->sr2Entry, "trace entry " + std::to_string(k) + ": SR1/SR2 at entry");
        addMissing(missing, e->sr1Exit && e->sr2Exit, "trace entry " + std::to_string(k) + ": SR1/SR2 at exit");
        addMissing(missing, e->flagsEntry.has_value(), "trace entry " + std::to_string(k) + ": path flags at entry");
        addMissing(missing, e->flagsExit.has_value(), "trace entry " + std::to_string(k) + ": path flags at exit");
    }
    addMissing(missing, r.pathFlags.has_value(), "the path-flag word (ISR_I2C_DebugFlags)");
    addMissing(missing, r.errorSr1 && r.errorSr2, "the error capture (ISRERROR)");
    return missing;
}

// Separates Partial from Unreadable. A heading such as "ISRERROR" without its values leaves no
// trace here, but a trace entry's first line does, because it creates the entry.
bool anythingRead(const Report& r)
{
    return r.banner || r.setup || r.started || r.countBeforeRead || r.whileCount || r.read.header ||
           !r.read.block.empty() || r.read.doneCount || r.read.message || r.b || r.eventCount || !r.entries.empty() ||
           r.pathFlags || r.errorSr1 || r.errorSr2;
}

// Bytes from 0x7F up count as noise, so each byte of a multi-byte UTF-8 character does too.
bool noiseByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return !(byte >= 0x20 && byte < 0x7F) && c != '\n' && c != '\r' && c != '\t';
}

}  // namespace

// The longest line kept: every report line is far shorter, so a longer one
// is noise, kept only as far as it helps to show it.
constexpr size_t kLongestLine = 1024;

// Holds the unfinished line, the heading state and the report so far. A restart replaces the
// report, while the byte, noise and line counters run on over the whole capture.
class ReportParser::Lines {
public:
    void feed(std::string_view bytes);
    Report finish() const;
    size_t bytes() const { return bytes_; }
    size_t noiseBytes() const { return noise_; }
    size_t reportLines() const { return reportLines_; }

private:
    void line(std::string_view text);
    bool valueLine(const NameValue& field);
    // Both this and valueLine() return false when the line is well formed but stands where its
    // meaning is unknown; line() then lists it as unreadable.
    bool wordLine(uint32_t word);
    bool readHeaderLine(std::string_view text);
    bool doneLine(std::string_view text);
    TraceEntry& entry(unsigned index);
    template <typename T>
    void store(std::optional<T>& field, T value, const char* what);
    void note(std::string text);
    void unreadable(std::string_view text);
    void entryHeading(Heading heading);
    void restart();

    // The value lines under a heading follow it directly ("1:" next, "2:"
    // after it; a word next, or after the ruler for the summary): a value
    // anywhere else lost its heading and is not trusted.
    bool followsHeading(size_t offset) const { return lineNumber_ == headingLine_ + offset; }

    Report report_;
    // Counts every line since the first byte fed, blank ones included, and is not reset by a
    // restart, so notes point to the line in the whole log.
    size_t lineNumber_ = 0;
    std::string pending_;        // the line not ended yet
    bool pendingOverlong_ = false;
    size_t bytes_ = 0;
    size_t noise_ = 0;
    size_t reportLines_ = 0;  // lines read as part of a report, over every restart

    Heading heading_ = Heading::None;
    // Line number of the last heading; followsHeading() compares against it, so a blank or foreign
    // line between heading and value shifts the offset and the value is refused.
    size_t headingLine_ = 0;
    // Empty when no entry is open: before the first one, after a lost first line, and once the
    // summary, the error capture or a restart closes it. Status and flag values are then refused.
    std::optional<unsigned> currentEntry_;
    unsigned entryHeadingsSeen_ = 0;  // bit per Heading seen since the entry's first line
};

// An entry's headings come in the order of the Heading values. One that
// comes again, or after a later one, means the next entry's first line was
// lost: the values that follow belong to an entry the log does not name.
void ReportParser::Lines::entryHeading(Heading heading)
{
    const unsigned bit = 1u << static_cast<unsigned>(heading);
    // The mask keeps this heading's bit and all later ones. With EntryStatus (2) and EntryFlags
    // (8) seen, an ExitStatus (4) gives 10 & ~3 = 8, not zero, so it is out of order; after
    // EntryStatus alone it gives 2 & ~3 = 0 and is accepted.
    if (currentEntry_ && (entryHeadingsSeen_ & ~(bit - 1)) != 0) {
        note("line " + std::to_string(lineNumber_) + ": an entry without its first line; its values are skipped");
        currentEntry_.reset();
    }
    entryHeadingsSeen_ |= bit;
    heading_ = heading;
    headingLine_ = lineNumber_;
}

template <typename T>
void ReportParser::Lines::store(std::optional<T>& field, T value, const char* what)
{
    // The first value wins, so a repeated line cannot change a field already read; it only leaves
    // a note.
    if (field) {
        note("line " + std::to_string(lineNumber_) + " repeats " + what + "; the first is kept");
        return;
    }
    field = value;
}

// Finds the entry or inserts an empty one at its sorted place. stageOf() relies on this order when
// it takes the last entry as the furthest. An insertion may move the others, so the reference is
// good only until the next new entry.
TraceEntry& ReportParser::Lines::entry(unsigned index)
{
    auto it = std::lower_bound(report_.entries.begin(), report_.entries.end(), index,
                               [](const TraceEntry& e, unsigned i) { return e.index < i; });
    if (it == report_.entries.end() || it->index != index) {
        it = report_.entries.insert(it, TraceEntry{});
        it->index = index;
    }
    return *it;
}

bool ReportParser::Lines::readHeaderLine(std::string_view text)
{
    // I2Cdev (0xd0) reading 1 bytes from 0x6b...[  !!!TO, readBytes, Bus busy]
    text.remove_prefix(kReadHeader.size());
    const size_t close = text.find(") reading ");
    const size_t bytes = text.find(" bytes from 0x");
    const size_t dots = text.find("...");
    // The three markers must all be present and in this order; otherwise the lengths computed
    // below would wrap around.
    if (close == std::string_view::npos || bytes == std::string_view::npos || dots == std::string_view::npos ||
        !(close < bytes && bytes < dots)) {
        return false;
    }
    const auto device = hexadecimal(text.substr(0, close));
    // 10 is the length of ") reading " and 14 that of " bytes from 0x". For "d0) reading 1 bytes
    // from 0x6b..." close is 2, bytes 13 and dots 29, which cuts out "d0", "1" and "6b".
    const auto length = decimal(text.substr(close + 10, bytes - close - 10));
    const auto reg = hexadecimal(text.substr(bytes + 14, dots - bytes - 14));
    if (!device || !length || !reg) {
        return false;
    }
    if (report_.read.header) {
        note("line " + std::to_string(lineNumber_) + " repeats the read's header; the first is kept");
        return true;
    }
    report_.read.header = true;
    report_.read.deviceAddress = *device;
    report_.read.length = *length;
    report_.read.registerAddress = *reg;
    const std::string_view rest = text.substr(dots + 3);
    // A read that fails at once prints its message right behind the dots instead of on a line of
    // its own.
    if (startsWith(withoutIndent(rest), "!!!")) {
        report_.read.message = std::string(withoutIndent(rest));
        report_.read.messageOnHeaderLine = true;
    } else if (!rest.empty()) {
        return false;
    }
    return true;
}

// For "40. Done (1 read)." the echoed part is "40" and the count 1. The count may be negative, and
// its magnitude is limited to 255.
bool ReportParser::Lines::doneLine(std::string_view text)
{
    // 40. Done (1 read).
    const size_t done = text.find(kDone);
    // A match of the marker is eight characters long, so taking the last seven cannot run before
    // the start of the text.
    if (done == std::string_view::npos || text.substr(text.size() - 7) != " read).") {
        return false;
    }
    const std::string_view echoed = text.substr(0, done);
    if (echoed.find_first_not_of("0123456789abcdef ") != std::string_view::npos) {
        return false;
    }
    std::string_view count = text.substr(done + kDone.size());
    // The seven-character ending contains no "(", so it lies wholly behind the marker and the
    // remainder always has at least these characters to remove.
    count.remove_suffix(7);
    const bool negative = !count.empty() && count[0] == '-';
    const auto magnitude = decimal(negative ? count.substr(1) : count);
    if (!magnitude || *magnitude > 255) {
        return false;
    }
    const int value = negative ? -static_cast<int>(*magnitude) : static_cast<int>(*magnitude);
    store(report_.read.doneCount, value, "the read's closing line");
    if (!report_.read.echoed) {
        report_.read.echoed = std::string(echoed);
    }
    return true;
}

// Names with one meaning are tried first; "1" and "2" come last because they need the heading
// above them.
bool ReportParser::Lines::valueLine(const NameValue& field)
{
    if (field.name == kCountName) {
        // The same name is printed before and after the read; whether the read's header has been
        // seen tells the two apart.
        if (report_.read.header) {
            store(report_.eventCount, field.value, "the event count");
        } else {
            store(report_.countBeforeRead, field.value, "the event count before the read");
        }
        return true;
    }
    if (field.name == "whileCount") {
        store(report_.whileCount, field.value, "whileCount");
        return true;
    }
    if (field.name == "b") {
        store(report_.b, field.value, "b");
        return true;
    }
    if (std::find(kBlockNames.begin(), kBlockNames.end(), field.name) != kBlockNames.end()) {
        auto& block = report_.read.block;
        const bool seen = std::any_of(block.begin(), block.end(), [&](const auto& v) { return v.first == field.name; });
        if (seen) {
            note("line " + std::to_string(lineNumber_) + " repeats " + std::string(field.name) + "; the first is kept");
        } else {
            block.emplace_back(std::string(field.name), field.value);
        }
        return true;
    }
    if (field.name != "1" && field.name != "2") {
        return false;
    }
    const bool first = field.name == "1";
    // "1:" must stand one line below its heading and "2:" two, so a lost "1:" line makes the
    // following "2:" line refused as well, since it has moved up.
    if (!followsHeading(first ? 1 : 2)) {
        return false;
    }
    // Words under the flag headings are left to wordLine(), so a "1:" or "2:" there falls to the
    // default and is refused.
    switch (heading_) {
    case Heading::EntryStatus:
    case Heading::ExitStatus: {
        if (!currentEntry_) {
            return false;
        }
        TraceEntry& e = entry(*currentEntry_);
        const bool atEntry = heading_ == Heading::EntryStatus;
        auto& target = first ? (atEntry ? e.sr1Entry : e.sr1Exit) : (atEntry ? e.sr2Entry : e.sr2Exit);
        store(target, field.value, "a status register of this entry");
        return true;
    }
    case Heading::ErrorCapture:
        store(first ? report_.errorSr1 : report_.errorSr2, field.value, "the error capture");
        return true;
    default: return false;
    }
}

bool ReportParser::Lines::wordLine(uint32_t word)
{
    const Heading heading = heading_;
    switch (heading) {
    case Heading::EntryFlags:
    case Heading::ExitFlags: {
        if (!currentEntry_ || !followsHeading(1)) {
            return false;
        }
        TraceEntry& e = entry(*currentEntry_);
        store(heading == Heading::EntryFlags ? e.flagsEntry : e.flagsExit, word, "a path-flag word of this entry");
        // Cleared so that the heading serves one word only.
        heading_ = Heading::None;
        return true;
    }
    case Heading::Summary:
        // Two offsets are accepted because the ruler may stand between this heading and its word.
        if (!followsHeading(1) && !followsHeading(2)) {
            return false;
        }
        store(report_.pathFlags, word, "the path-flag word");
        heading_ = Heading::None;
        return true;
    default: return false;
    }
}

// The tests run from exact texts and prefixes to general shapes, and the first match decides. A
// line that matches a prefix but fails its detailed parse is not tried against the later forms; it
// is listed as unreadable.
void ReportParser::Lines::line(std::string_view text)
{
    // Blank lines are neither report lines nor unreadable, though feed() has already counted them.
    if (text.empty()) {
        return;
    }
    bool known = true;
    if (text == kBanner) {
        // A first banner preceded only by noise or stray values does not count as a reset, so what
        // was noted before it stays.
        if (report_.banner || report_.setup || report_.read.header) {
            restart();
        }
        report_.banner = true;
    } else if (startsWith(text, kSetup)) {
        const std::string_view rest = text.substr(kSetup.size());
        report_.setup = std::string(rest.substr(std::min(rest.find_first_not_of(' '), rest.size())));
    } else if (text == kStarted) {
        report_.started = true;
    } else if (startsWith(text, kReadHeader)) {
        known = readHeaderLine(text);
    } else if (startsWith(text, kEntryHeader)) {
        const auto field = nameValue(text.substr(kEntryHeader.size()));
        // The limit keeps a garbled number from opening a huge index, and with it the entry list
        // stays at no more than 1000 elements.
        known = field && field->name == kCountName && field->value < 1000;
        if (known) {
            if (report_.entry(field->value) != nullptr) {
                note("line " + std::to_string(lineNumber_) + " repeats the heading of entry " +
                     std::to_string(field->value));
            }
            // A repeated heading reopens the same entry: values it already has are kept by
            // store(), and gaps can still be filled.
            currentEntry_ = field->value;
            entry(field->value);
            heading_ = Heading::None;
            // A new entry starts with no headings seen, so its own headings are not judged against
            // those of the previous one.
            entryHeadingsSeen_ = 0;
        }
    } else if (text == kEntryStatus) {
        entryHeading(Heading::EntryStatus);
    } else if (text == kExitStatus) {
        // Accepted even when no entry is open; the values below it are then the lines that get
        // refused.
        entryHeading(Heading::ExitStatus);
    } else if (text == kRuler) {
        // The bit-number ruler above each path-flag word.
    } else if (text == kEntryFlags) {
        entryHeading(Heading::EntryFlags);
    } else if (text == kExitFlags) {
        entryHeading(Heading::ExitFlags);
    } else if (text == kSummary) {
        heading_ = Heading::Summary;
        headingLine_ = lineNumber_;
        currentEntry_.reset();
    } else if (text == kErrorCapture) {
        heading_ = Heading::ErrorCapture;
        headingLine_ = lineNumber_;
        // Closes the last entry, so an entry heading straying in after this point cannot add
        // values to it.
        currentEntry_.reset();
    } else if (startsWith(withoutIndent(text), "!!!")) {
        const std::string message(withoutIndent(text));
        if (!report_.read.message) {
            report_.read.message = message;
        } else {
            note("line " + std::to_string(lineNumber_) + " repeats the read's message");
        }
    } else if (text.find(kDone) != std::string_view::npos) {
        known = doneLine(text);
    } else if (const auto word = binaryWord(text)) {
        known = wordLine(*word);
    } else if (const auto field = nameValue(text)) {
        known = valueLine(*field);
    } else {
        known = false;
    }
    if (known) {
        reportLines_++;
    } else {
        unreadable(text);
    }
}

void ReportParser::Lines::note(std::string text)
{
    // Together with the limit on unreadable lines this bounds memory in a long, noisy capture; the
    // counters still tell how many there were.
    if (report_.notes.size() < kKeptLines) {
        report_.notes.push_back(std::move(text));
    } else {
        report_.notesDropped++;
    }
}

void ReportParser::Lines::unreadable(std::string_view text)
{
    report_.unreadableCount++;
    if (report_.unreadable.size() < kKeptLines) {
        report_.unreadable.push_back({lineNumber_, printable(text)});
    }
}

// The board was reset: the report after the last banner is the one to read.
void ReportParser::Lines::restart()
{
    // Saved first, because the fresh Report on the next line would set it back to zero.
    const unsigned restarts = report_.restarts + 1;
    report_ = Report{};
    report_.restarts = restarts;
    // Must come after the report is replaced, or the note would be discarded with the old one.
    // Notes and unreadable lines from before the reset are dropped.
    note("the board was reset at line " + std::to_string(lineNumber_) + "; the report after it is read");
    currentEntry_.reset();
    heading_ = Heading::None;
}

// A piece without a line feed is kept in pending_ and continued by the next call, so it does not
// matter where the input is split.
void ReportParser::Lines::feed(std::string_view bytes)
{
    bytes_ += bytes.size();
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        const std::string_view piece = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                        : end - start);
        for (const char c : piece) {
            noise_ += noiseByte(c) ? 1 : 0;
            // Lines end with LF then CR, so each CR opens the next line.
            if (c == '\r') {
                continue;
            }
            if (pending_.size() < kLongestLine) {
                pending_.push_back(c);
            } else {
                pendingOverlong_ = true;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        lineNumber_++;
        // Raised before the line is handled: a banner that restarts the report resets it to 0, so
        // that banner itself is not counted.
        report_.lines++;
        if (pendingOverlong_) {
            // An overlong line skips line(), since its kept first 1024 bytes could otherwise match
            // a prefix and be stored as a genuine field.
            unreadable(pending_);
        } else {
            line(pending_);
        }
        pending_.clear();
        pendingOverlong_ = false;
        start = end + 1;
    }
}

Report ReportParser::Lines::finish() const
{
    // The cut-off note below goes into this copy only, so it vanishes from later reports once the
    // line is completed.
    Report report = report_;
    // A last line without its line feed may be cut short ("b: 6" of "b: 64"): not trusted.
    if (!pending_.empty()) {
        const std::string cut = "the last line is cut off: \"" + printable(pending_) + "\"";
        if (report.notes.size() < kKeptLines) {
            report.notes.push_back(cut);
        } else {
            report.notesDropped++;
        }
    }
    // More than a tenth of all bytes: 101 of 1000 sets it, 100 does not. Both counters cover the
    // whole capture, including what came before a reset.
    report.lineNoise = bytes_ > 0 && noise_ * 10 > bytes_;
    report.missing = missingParts(report);
    if (!anythingRead(report)) {
        report.completeness = Completeness::Unreadable;
    } else if (report.missing.empty()) {
        report.completeness = Completeness::Complete;
    } else {
        report.completeness = Completeness::Partial;
    }
    return report;
}

ReportParser::ReportParser() : lines_(std::make_unique<Lines>()) {}
// Defined here, where Lines is a complete type; std::unique_ptr cannot delete it from the header,
// which only declares it.
ReportParser::~ReportParser() = default;

void ReportParser::feed(std::string_view bytes)
{
    lines_->feed(bytes);
}

Report ReportParser::report() const
{
    return lines_->finish();
}

size_t ReportParser::bytes() const
{
    return lines_->bytes();
}

size_t ReportParser::noiseBytes() const
{
    return lines_->noiseBytes();
}

size_t ReportParser::reportLines() const
{
    return lines_->reportLines();
}

// Returns nullptr for an index not in the list. The pointer refers into the entries vector, so it
// does not outlive the report or an insertion.
const TraceEntry* Report::entry(unsigned index) const
{
    for (const TraceEntry& e : entries) {
        if (e.index == index) {
            return &e;
        }
    }
    return nullptr;
}

// Input that does not end with a line feed has its last line noted as cut off, even if the text
// looks whole.
Report parseReport(std::string_view bytes)
{
    ReportParser parser;
    parser.feed(bytes);
    return parser.report();
}

// Tests from the last stage back to the first, so the furthest part seen decides even if earlier
// ones were lost. Completeness is filled in by finish(), so pass a report taken from the parser.
std::string stageOf(const Report& r)
{
    if (r.completeness == Completeness::Complete) {
        return "complete";
    }
    if (r.pathFlags || r.errorSr1 || r.errorSr2) {
        return "summary and error capture";
    }
    if (!r.entries.empty()) {
        // The entries are sorted by index, so the last is the highest one seen.
        return "trace entry " + std::to_string(r.entries.back().index);
    }
    if (r.b || r.eventCount) {
        return "read done, report";
    }
    if (r.read.header) {
        return "register read";
    }
    if (r.started) {
        return "waiting 1 s for the read";
    }
    if (r.setup || r.banner) {
        return "bus set-up, 2 s pause";
    }
    return "waiting for the banner";
}

const char* completenessName(Completeness completeness)
{
    switch (completeness) {
    case Completeness::Complete: return "complete";
    case Completeness::Partial: return "partial";
    case Completeness::Unreadable: return "unreadable";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

}  // namespace console
