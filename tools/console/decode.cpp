#include "tools/console/decode.h"

#include <array>
#include <cstdio>

#include "sim/periph/i2c_registers.h"

namespace console {
namespace {

// SR1 and SR2 bits are named from the I2C model's own register tables.
template <size_t N>
std::vector<std::string> names(uint32_t value, const std::array<sim::FieldSpec, N>& fields, uint32_t known)
{
    std::vector<std::string> out;
    for (const sim::FieldSpec& field : fields) {
        if (field.width == 1 && field.isSetIn(value)) {
            out.emplace_back(field.name);
        }
    }
    for (unsigned bit = 0; bit < 32; bit++) {
        if ((value & ~known) & (1u << bit)) {
            out.push_back("bit" + std::to_string(bit));
        }
    }
    return out;
}

template <size_t N>
uint32_t declaredBits(const std::array<sim::FieldSpec, N>& fields)
{
    uint32_t known = 0;
    for (const sim::FieldSpec& field : fields) {
        known |= field.mask();
    }
    return known;
}

// The event handler's branches, one per path-flag bit, in the order one
// register read takes them.
struct Branch {
    unsigned bit;
    const char* id;  // stable, for scripts
    const char* text;
};
constexpr Branch kWritePhase[] = {
    {1, "write.address-sent", "address sent for writing"},
    {2, "write.addr-cleared", "ADDR cleared"},
    {3, "write.repeated-start", "repeated START requested"},
    {4, "write.txe", "TxE seen"},
    {5, "write.data-sent", "data byte sent"},
    {6, "write.stop", "last byte sent, STOP requested"},
    {7, "write.to-reading", "switched to reading"},
    {8, "write.ended", "transfer ended"},
};
constexpr Branch kReadPhase[] = {
    {10, "read.address-sent", "address sent for reading"},
    {11, "read.addr-cleared", "ADDR cleared"},
    {12, "read.nack-stop-one", "one byte: NACK and STOP requested"},
    {13, "read.byte-stored", "byte stored"},
    {14, "read.nack-stop-last", "NACK and STOP before the last byte"},
    {15, "read.ended", "transfer ended"},
};
// Bits 0 and 9: the handler ran in that phase, whichever branch it took.
constexpr Branch kPhaseEntered[] = {
    {0, "write.event", "an event handled in the write phase"},
    {9, "read.event", "an event handled in the read phase"},
};
constexpr uint32_t kWriteMask = 0x01FF;
constexpr uint32_t kReadMask = 0xFE00;

std::string phaseText(const char* phase, uint32_t bits, const Branch* branches, size_t count)
{
    constexpr uint32_t kAddrCleared = 1u << 2;
    constexpr uint32_t kRepeatedStart = 1u << 3;
    std::string text;
    for (size_t i = 0; i < count; i++) {
        const uint32_t bit = 1u << branches[i].bit;
        if (!(bits & bit)) {
            continue;
        }
        text += text.empty() ? "" : ", ";
        text += branches[i].text;
        // The write phase's ADDR branch writes the register number last,
        // after requesting the repeated START when there is a read to follow.
        const bool addrBranchDone = bit == kRepeatedStart || (bit == kAddrCleared && !(bits & kRepeatedStart));
        if (addrBranchDone && (bits & kAddrCleared) && branches == kWritePhase) {
            text += ", register number written";
        }
    }
    if (text.empty()) {
        text = "no branch taken";
    }
    return std::string(phase) + ": " + text;
}

}  // namespace

std::vector<std::string> sr1Flags(uint32_t sr1)
{
    return names(sr1, sim::i2c::kSr1Fields, declaredBits(sim::i2c::kSr1Fields));
}

// SR2's bits 15:8 hold the PEC, shown as a value.
std::vector<std::string> sr2Flags(uint32_t sr2)
{
    std::vector<std::string> out = names(sr2, sim::i2c::kSr2Fields, declaredBits(sim::i2c::kSr2Fields));
    if (const uint32_t pec = sim::i2c::SR2_PEC.in(sr2); pec != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "PEC=0x%02x", pec);
        out.emplace_back(text);
    }
    return out;
}

std::string joinFlags(const std::vector<std::string>& flags)
{
    if (flags.empty()) {
        return "none";
    }
    std::string out;
    for (const std::string& f : flags) {
        out += out.empty() ? f : "|" + f;
    }
    return out;
}

std::string eventOf(uint32_t sr1)
{
    if (sr1 & 0x0001) {
        return "START generated (SB)";
    }
    if (sr1 & 0x0002) {
        return "address acknowledged (ADDR)";
    }
    if (sr1 & 0x0004) {
        return "byte transfer finished (BTF)";
    }
    if (sr1 & 0x0040) {
        return "byte received (RxNE)";
    }
    if (sr1 & 0x0080) {
        return "data register empty (TxE)";
    }
    if (sr1 & 0x0F00) {
        return "error flag only (" + joinFlags(sr1Flags(sr1 & 0x0F00)) + ")";
    }
    return "no event flag";
}

std::vector<std::string> branchTexts(uint32_t bits)
{
    std::vector<std::string> out;
    if (bits & kWriteMask) {
        out.push_back(phaseText("write phase", bits, kWritePhase, std::size(kWritePhase)));
    }
    if (bits & kReadMask) {
        out.push_back(phaseText("read phase", bits, kReadPhase, std::size(kReadPhase)));
    }
    for (unsigned bit = 16; bit < 32; bit++) {
        if (bits & (1u << bit)) {
            out.push_back("bit " + std::to_string(bit) + ", which this firmware never sets");
        }
    }
    return out;
}

std::vector<BranchName> branchNames(uint32_t bits)
{
    std::vector<BranchName> out;
    const auto add = [&](const Branch& branch) {
        if (bits & (1u << branch.bit)) {
            out.push_back({branch.bit, branch.id, branch.text});
        }
    };
    add(kPhaseEntered[0]);
    for (const Branch& branch : kWritePhase) {
        add(branch);
    }
    add(kPhaseEntered[1]);
    for (const Branch& branch : kReadPhase) {
        add(branch);
    }
    for (unsigned bit = 16; bit < 32; bit++) {
        if (bits & (1u << bit)) {
            out.push_back({bit, "unknown.bit" + std::to_string(bit), "bit " + std::to_string(bit) +
                                                                          ", which this firmware never sets"});
        }
    }
    return out;
}

std::string describeBranches(uint32_t bits)
{
    const std::vector<std::string> texts = branchTexts(bits);
    if (texts.empty()) {
        return "no new branch";
    }
    std::string out;
    for (const std::string& t : texts) {
        out += out.empty() ? t : "; " + t;
    }
    return out;
}

std::string describeEntry(const TraceEntry& e)
{
    if (!e.flagsEntry || !e.flagsExit) {
        return "path flags: ?";
    }
    const uint32_t added = e.newBranches();
    std::string text = describeBranches(added);
    // The handler leaves TxE set in the read phase, so the peripheral
    // interrupts again until the register number has left the shift register.
    const uint32_t sr1 = e.sr1Entry.value_or(0);
    const bool txeAlone = (sr1 & 0x00C7) == 0x0080;
    if (txeAlone && (added & ~(1u << 9)) == 0) {
        text += " (TxE alone: the register number is still shifting out)";
    }
    return text;
}

std::string errorMeaning(uint32_t sr1)
{
    std::string out;
    const auto add = [&](const char* text) { out += out.empty() ? text : std::string("; ") + text; };
    if (sr1 & (1u << 10)) {
        add("AF: a byte was not acknowledged");
    }
    if (sr1 & (1u << 9)) {
        add("ARLO: arbitration lost to another master");
    }
    if (sr1 & (1u << 8)) {
        add("BERR: a START or STOP in the middle of a byte");
    }
    if (sr1 & (1u << 11)) {
        add("OVR: overrun");
    }
    if (sr1 & (1u << 14)) {
        add("TIMEOUT: SCL held low too long");
    }
    if (out.empty()) {
        out = sr1 == 0 ? "no error interrupt" : "no error flag set";
    }
    return out;
}

bool unrecorded(const TraceEntry& e)
{
    return e.sr1Entry.value_or(0) == 0 && e.sr2Entry.value_or(0) == 0 && e.sr1Exit.value_or(0) == 0 &&
           e.sr2Exit.value_or(0) == 0 && e.flagsEntry.value_or(0) == 0 && e.flagsExit.value_or(0) == 0;
}

namespace {

bool sameReading(const TraceEntry& a, const TraceEntry& b)
{
    return a.sr1Entry == b.sr1Entry && a.sr2Entry == b.sr2Entry && a.sr1Exit == b.sr1Exit &&
           a.sr2Exit == b.sr2Exit && a.newBranches() == b.newBranches() && a.complete() && b.complete();
}

}  // namespace

std::vector<EntryRun> foldEntries(const std::vector<TraceEntry>& entries)
{
    std::vector<EntryRun> runs;
    for (const TraceEntry& e : entries) {
        const bool recorded = !unrecorded(e);
        if (!runs.empty()) {
            EntryRun& run = runs.back();
            const bool adjacent = run.last + 1 == e.index;
            const bool same = recorded ? run.recorded && sameReading(run.entry, e) : !run.recorded;
            if (adjacent && same) {
                run.last = e.index;
                continue;
            }
        }
        runs.push_back(EntryRun{e.index, e.index, e, recorded});
    }
    return runs;
}

}  // namespace console
