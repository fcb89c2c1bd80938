// A Velquarin report as read from the board's console: every field the
// firmware prints, each present only if its line arrived intact, plus what
// was missing or unreadable. One structure for a serial port, a saved log
// and the emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

// The report prints trace entries 0 to 5.
constexpr unsigned kReportedEntries = 6;

// One event interrupt as the report prints it: SR1/SR2 at the handler's
// entry and exit, and the path-flag word before and after it.
struct TraceEntry {
    unsigned index = 0;
    std::optional<uint32_t> sr1Entry;
    std::optional<uint32_t> sr2Entry;
    std::optional<uint32_t> sr1Exit;
    std::optional<uint32_t> sr2Exit;
    std::optional<uint32_t> flagsEntry;
    std::optional<uint32_t> flagsExit;

    bool complete() const { return sr1Entry && sr2Entry && sr1Exit && sr2Exit && flagsEntry && flagsExit; }
    // Path-flag bits this invocation added (0 if either word is missing).
    uint32_t newBranches() const { return flagsEntry && flagsExit ? *flagsExit & ~*flagsEntry : 0; }
};

// The register read's narration.
struct ReadNarration {
    bool header = false;             // "I2Cdev (0xd0) reading 1 bytes from 0x6b..."
    unsigned deviceAddress = 0;      // 8-bit form, as printed
    unsigned length = 0;
    unsigned registerAddress = 0;
    std::vector<std::pair<std::string, uint32_t>> block;  // the transfer block's name/value lines
    std::optional<std::string> echoed;                    // the bytes echoed before ". Done ("
    std::optional<int> doneCount;                         // N of ". Done (N read)."
    std::optional<std::string> message;                   // "!!!TO, readBytes, Bus busy", without the indent
    bool messageOnHeaderLine = false;                     // gave up before the transfer block was printed
};

enum class Completeness { Complete, Partial, Unreadable };

struct UnreadableLine {
    size_t line = 0;  // 1-based line number in the log
    std::string text; // printable excerpt (other bytes as \xNN)
};

// At most this many unreadable lines and notes are kept; the rest are counted.
constexpr size_t kKeptLines = 20;

struct Report {
    bool banner = false;               // "starting Velquarin..."
    std::optional<std::string> setup;  // the bus set-up narration after "I2C1::init()... "
    bool started = false;              // "starting...-------------"
    std::optional<uint32_t> countBeforeRead;
    std::optional<uint32_t> whileCount;
    ReadNarration read;
    std::optional<uint32_t> b;
    std::optional<uint32_t> eventCount;  // event interrupts the read took
    std::vector<TraceEntry> entries;     // in index order
    std::optional<uint32_t> pathFlags;   // ISR_I2C_DebugFlags
    std::optional<uint32_t> errorSr1;    // ISRERROR
    std::optional<uint32_t> errorSr2;

    size_t lines = 0;                         // lines read from the log (after the last banner)
    std::vector<UnreadableLine> unreadable;   // lines that are no part of the report (the first kKeptLines)
    size_t unreadableCount = 0;               // all of them
    std::vector<std::string> notes;           // repeated lines, a reset seen, a cut-off last line (the first kKeptLines)
    size_t notesDropped = 0;                  // notes beyond those kept
    unsigned restarts = 0;                    // banners that started the report afresh (resets)
    std::vector<std::string> missing;         // parts of the report that never arrived
    bool lineNoise = false;                   // many bytes no terminal would print: wrong baud rate?
    Completeness completeness = Completeness::Unreadable;

    const TraceEntry* entry(unsigned index) const;
    // Whether the read ended with a message ("!!!TO", "!!!ERR") rather than ". Done (".
    bool readFailed() const { return read.message.has_value(); }
};

// Parses a log: the bytes as the board sent them, from any point on. A
// second banner (a reset) starts the report afresh. Never throws.
Report parseReport(std::string_view bytes);

// The same, fed as the bytes arrive: each byte is read once, so a capture
// costs time linear in its length, and memory stays bounded however long
// it runs (a line longer than any report line is kept only in part).
class ReportParser {
public:
    ReportParser();
    ~ReportParser();
    ReportParser(const ReportParser&) = delete;
    ReportParser& operator=(const ReportParser&) = delete;

    void feed(std::string_view bytes);
    // The report as far as it has come; a last line without its line feed
    // is noted as cut off, not read.
    Report report() const;
    size_t bytes() const;
    size_t noiseBytes() const;   // bytes no terminal would print
    size_t reportLines() const;  // lines read as part of a report, over every restart

private:
    class Lines;
    std::unique_ptr<Lines> lines_;
};

// How far the report has come, for progress while it arrives.
std::string stageOf(const Report& report);

const char* completenessName(Completeness completeness);

}  // namespace console
