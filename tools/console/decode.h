// Names for what the report prints as numbers: the I2C status registers
// (RM0008 I2C_SR1, I2C_SR2), the event an interrupt handled, and the
// branches of the event handler's state machine that a path-flag word
// records (the bit table at the top of src/i2c.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/console/report.h"

namespace console {

// Set flags by name, bit 0 first ("SB", "ADDR", ...). SR2 bits 15:8 are
// the PEC byte, named "PEC=0xNN" when non-zero.
std::vector<std::string> sr1Flags(uint32_t sr1);
std::vector<std::string> sr2Flags(uint32_t sr2);
// "ADDR|TxE", or "none".
std::string joinFlags(const std::vector<std::string>& flags);

// The event an entry handled, from SR1 at its entry, in the order the
// handler tests them: "START generated (SB)", ...
std::string eventOf(uint32_t sr1Entry);

// Path-flag bits in words, grouped by phase:
// "write phase: ADDR cleared, repeated START requested, register number written".
// `bits` are the branches newly taken by one entry, or all of them for the summary word.
std::vector<std::string> branchTexts(uint32_t bits);
// Each set bit as its branch, with a stable id ("read.address-sent").
struct BranchName {
    unsigned bit;
    std::string id;
    std::string text;
};
std::vector<BranchName> branchNames(uint32_t bits);
std::string describeBranches(uint32_t bits);
// An entry's newly taken branches, saying why an entry took none.
std::string describeEntry(const TraceEntry& entry);

// What an error flag in SR1 means on this bus.
std::string errorMeaning(uint32_t sr1);

// A run of entries that read the same (flags at entry and exit, the
// branches newly taken), folded into one line with its count.
struct EntryRun {
    unsigned first = 0;
    unsigned last = 0;
    TraceEntry entry;  // the first of the run
    bool recorded = true;  // false: all zero, the handler never wrote it
    unsigned count() const { return last - first + 1; }
};
std::vector<EntryRun> foldEntries(const std::vector<TraceEntry>& entries);

// Whether the handler never wrote this entry (every word 0).
bool unrecorded(const TraceEntry& entry);

}  // namespace console
