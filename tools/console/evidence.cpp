/*
 * Turns a parsed report into evidence about the read: how it ended, how far the transfer got,
 * which byte was refused, how fast the CPU ran and what value came back. The path word is the
 * shared input: it comes from the summary word or the trace entries, and both the NACK phase and
 * the clock measure are derived from it, so it is gathered before them. The remaining functions
 * put results into words, either from a report directly or from evidence gathered again on the
 * spot. Nothing is kept between calls.
 */
#include "tools/console/evidence.h"

#include <cstdio>

#include "tools/console/decode.h"

namespace console {
namespace {

// The same message text stands for different waits depending on whether it was printed on the
// header line, so that position is tested before the text. With no message at all, a done count is
// what separates a finished read from one whose result never arrived.
ReadOutcome outcomeOf(const Report& r)
{
    if (!r.read.message) {
        return r.read.doneCount ? ReadOutcome::Done : ReadOutcome::NotCaptured;
    }
    const std::string& message = *r.read.message;
    if (r.read.messageOnHeaderLine) {
        // Waits A to C, before the transfer block is handed over.
        if (message == "!!!TO, readBytes, Bus busy") {
            return ReadOutcome::BusBusyBeforeStart;
        }
        if (message == "!!!TO, readBytes, i2cBusyFlag" || message == "!!!TO, readBytes, i2cBusyFlag1") {
            return ReadOutcome::BlockStillOwned;
        }
        // The "bus error" text lands here too when it sits on the header line, because it is
        // recognised only after the START. Other is still a captured outcome, so gatherEvidence
        // treats it as a failed read.
        return ReadOutcome::Other;
    }
    // Waits D and E, and the error check, after the START.
    if (message == "!!!TO, readBytes, i2cBusyFlag") {
        return ReadOutcome::TransferTimedOut;
    }
    if (message == "!!!TO, readBytes, Bus busy") {
        return ReadOutcome::BusBusyAfter;
    }
    if (message == "!!!ERR, readBytes, bus error") {
        return ReadOutcome::ErrorEnded;
    }
    return ReadOutcome::Other;
}

std::optional<uint8_t> echoedByte(const Report& r)
{
    if (!r.read.echoed) {
        return std::nullopt;
    }
    const std::string& echoed = *r.read.echoed;
    // std::stoul throws on an empty string, so that case leaves first. The limit of two characters
    // keeps the hex value within a byte: "40" gives 0x40, and a lone "5" gives 5.
    if (echoed.empty() || echoed.size() > 2 || echoed.find(' ') != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(std::stoul(echoed, nullptr, 16));
}

// An empty result means the report holds no path information, which callers keep apart from a path
// of 0, where no branch was taken.
std::optional<uint32_t> pathOf(const Report& r)
{
    if (r.pathFlags) {
        return r.pathFlags;
    }
    // The summary word is the OR of every branch taken; the traced entries'
    // exit words hold all branches up to them, the last one the most.
    std::optional<uint32_t> path;
    for (const TraceEntry& e : r.entries) {
        if (e.flagsExit) {
            // The first entry with an exit word turns the empty path into a number, and later ones
            // add their bits: exit words 0x1 and 0x3 give 0x3.
            path = path.value_or(0) | *e.flagsExit;
        }
    }
    return path;
}

// Path bits accumulate, so the bits of earlier phases are still set in later ones. The tests
// therefore run from the latest phase back: with both the write address sent and the register
// written, the refused byte is the register byte. None means there was no AF, Unknown that an AF
// cannot be placed.
NackPhase nackPhaseOf(uint32_t errorSr1, std::optional<uint32_t> path)
{
    if (!(errorSr1 & kSr1Af)) {
        return NackPhase::None;
    }
    if (!path) {
        return NackPhase::Unknown;
    }
    const uint32_t p = *path;
    if (p & kPathAddressReadAcknowledged) {
        // A receiving master is never refused; the AF belongs to no byte of this read.
        return NackPhase::Unknown;
    }
    if (p & kPathAddressReadSent) {
        return NackPhase::AddressRead;
    }
    if (p & kPathRegisterWritten) {
        return NackPhase::RegisterByte;
    }
    if (p & kPathAddressWriteSent) {
        return NackPhase::AddressWrite;
    }
    return NackPhase::Unknown;
}

// Uses the register byte as a stopwatch: its time on the bus is known, so the number of interrupts
// taken during it shows the CPU's speed. A slower CPU fits fewer interrupts in, which gives a
// larger cyclesPerInterrupt. Whenever the count cannot be trusted, the clock is returned without a
// measurement.
ClockMeasure measureClock(const Report& r, std::optional<uint32_t> path)
{
    ClockMeasure clock;
    if (!r.eventCount || !path) {
        return clock;
    }
    // The storm spans the whole register byte only if the byte went out to
    // its end: acknowledged and followed by the repeated START, or refused
    // in its acknowledge slot (AF in the register-byte phase).
    const bool registerSent = (*path & kPathRegisterWritten) != 0;
    const bool followed = (*path & kPathAddressReadSent) != 0;
    const bool refusedAtItsEnd = nackPhaseOf(r.errorSr1.value_or(0), path) == NackPhase::RegisterByte;
    if (!registerSent || !(followed || refusedAtItsEnd)) {
        return clock;
    }
    // The events around the storm: SB and ADDR of the write phase; SB,
    // ADDR and the received byte of the read phase, as far as they came.
    unsigned others = 2;
    // With all three bits set, others is 5, so an event count of 105 leaves 100 storm interrupts.
    // With none set, only the two write-phase events are taken off.
    for (const uint32_t bit : {kPathAddressReadSent, kPathAddressReadAcknowledged, 1u << 13}) {
        others += (*path & bit) ? 1 : 0;
    }
    // Equality must leave here too: it would make the storm 0 and the division below divide by it,
    // while a smaller count would wrap round in the unsigned subtraction.
    if (*r.eventCount <= others) {
        return clock;
    }
    clock.stormInterrupts = *r.eventCount - others;
    clock.cyclesPerInterrupt = kExpectedHz * kRegisterByteSeconds / clock.stormInterrupts;
    // Both band limits belong to their bands; only a figure strictly between them is Unsure.
    clock.band = clock.cyclesPerInterrupt <= kCrystalBandTop         ? ClockBand::Crystal
                 : clock.cyclesPerInterrupt >= kInternalBandBottom ? ClockBand::Internal
                                                                     : ClockBand::Unsure;
    return clock;
}

}  // namespace

Evidence gatherEvidence(const Report& r)
{
    Evidence e;
    e.outcome = outcomeOf(r);
    e.restarts = r.restarts;
    e.path = pathOf(r);
    // errorSr1 becomes 0 when nothing was captured, so this flag is what tells a missing capture
    // from one that read 0.
    e.errorCaptured = r.errorSr1.has_value();
    e.errorSr1 = r.errorSr1.value_or(0);
    e.nack = nackPhaseOf(e.errorSr1, e.path);
    e.clock = measureClock(r, e.path);
    if (e.outcome == ReadOutcome::Done) {
        const std::optional<uint8_t> echoed = echoedByte(r);
        if (echoed) {
            e.value = echoed;
            // The echo decides the value and b is only checked against it, at full width. Echo
            // "40" with b at 0x41 gives the value 0x40 and a mismatch; without b there is no
            // mismatch.
            e.valueMismatch = r.b && *r.b != *echoed;
        } else if (r.b) {
            // With no usable echo, b stands in for the value, and there is nothing to compare it
            // with.
            e.value = static_cast<uint8_t>(*r.b);
        }
    } else if (e.outcome != ReadOutcome::NotCaptured) {
        // A failed read writes nothing: b keeps its preset.
        e.valueMismatch = r.b && *r.b != kPresetB;
    }
    return e;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a newly added one. The same holds for the two name functions below.
const char* outcomeName(ReadOutcome outcome)
{
    switch (outcome) {
    case ReadOutcome::NotCaptured: return "not-captured";
    case ReadOutcome::Done: return "done";
    case ReadOutcome::BusBusyBeforeStart: return "bus-busy-before-start";
    case ReadOutcome::BlockStillOwned: return "block-still-owned";
    case ReadOutcome::TransferTimedOut: return "transfer-timed-out";
    case ReadOutcome::BusBusyAfter: return "bus-busy-after";
    case ReadOutcome::ErrorEnded: return "error-ended";
    case ReadOutcome::Other: return "other";
    }
    return "?";
}

const char* nackPhaseName(NackPhase phase)
{
    switch (phase) {
    case NackPhase::None: return "none";
    case NackPhase::AddressWrite: return "address-write";
    case NackPhase::RegisterByte: return "register-byte";
    case NackPhase::AddressRead: return "address-read";
    case NackPhase::Unknown: return "unknown";
    }
    return "?";
}

const char* clockBandName(ClockBand band)
{
    switch (band) {
    case ClockBand::Unknown: return "unknown";
    case ClockBand::Crystal: return "crystal";
    case ClockBand::Unsure: return "unsure";
    case ClockBand::Internal: return "internal";
    }
    return "?";
}

std::string lastStep(std::optional<uint32_t> path)
{
    if (!path) {
        return "the trace does not say how far the transfer got";
    }
    struct Step {
        uint32_t bit;
        const char* text;
    };
    // From the last step of a read to the first.
    static constexpr Step kSteps[] = {
        {1u << 15, "the byte was received and the transfer ended"},
        {1u << 13, "the byte was received"},
        {1u << 12, "the address for reading was acknowledged; NACK and STOP were requested for the byte"},
        {kPathAddressReadAcknowledged, "the address for reading was acknowledged"},
        {kPathAddressReadSent, "the address for reading was sent after the repeated START"},
        {1u << 9, "the register number was shifting out (TxE), the repeated START not yet come"},
        {kPathRegisterWritten, "the address was acknowledged and the register number written"},
        {kPathAddressWriteSent, "the START came and the address for writing was sent"},
    };
    // The first match wins, so the table's order matters: with bits 13 and 12 both set, the answer
    // is that the byte was received. A path of 0 matches no step and falls through to the missing
    // START.
    for (const Step& step : kSteps) {
        if (*path & step.bit) {
            return step.text;
        }
    }
    return "no event interrupt ran: the START never came";
}

// Tests the parts from the end of the report back to its start, so the first one present is the
// furthest the log got. A new part has to be inserted at its place in that order.
std::string lastPartSeen(const Report& r)
{
    if (r.errorSr1 || r.errorSr2) {
        return "the error capture (ISRERROR)";
    }
    if (r.pathFlags) {
        return "the path-flag word";
    }
    if (!r.entries.empty()) {
        return "trace entry " + std::to_string(r.entries.back().index);
    }
    if (r.eventCount) {
        return "the event count after the read";
    }
    if (r.b) {
        return "b";
    }
    if (!r.read.block.empty()) {
        return "the transfer block (" + std::to_string(r.read.block.size()) + " of its 8 values)";
    }
    if (r.read.header) {
        return "the read's header";
    }
    if (r.whileCount) {
        return "whileCount, just before the read";
    }
    if (r.countBeforeRead) {
        return "the event count before the read";
    }
    if (r.started) {
        return "the start line";
    }
    if (r.setup) {
        return "the bus set-up line";
    }
    if (r.banner) {
        return "the banner";
    }
    return "nothing of a report";
}

// Tells whether anything from b onwards was captured. The read's header and the transfer block do
// not count.
bool partsAfterResult(const Report& r)
{
    return r.b || r.eventCount || !r.entries.empty() || r.pathFlags || r.errorSr1 || r.errorSr2;
}

std::string bMeaning(const Report& r)
{
    if (!r.b) {
        return "";
    }
    const uint32_t b = *r.b;
    char hex[8];
    // The mask keeps the text to four characters, which fits the buffer; the comparisons below use
    // the whole of b.
    std::snprintf(hex, sizeof hex, "0x%02x", b & 0xFF);
    const Evidence e = gatherEvidence(r);
    if (e.outcome == ReadOutcome::Done) {
        if (e.value && *e.value == b) {
            return std::string(hex) + ", the byte read";
        }
        return std::string(hex) + (b == kPresetB ? ": the value preset before the read" : "") +
               ", but the read echoed another byte";
    }
    if (e.outcome == ReadOutcome::NotCaptured) {
        return b == kPresetB ? std::string(hex) + ": the value preset before the read" : std::string(hex);
    }
    // Each outcome left at this point is a failure, so b at its preset agrees with the result, and
    // another value is reported as at odds with it.
    if (b == kPresetB) {
        return "the value preset before the read, so the read failed";
    }
    return std::string(hex) + ", though a failed read leaves b at its preset 99";
}

}  // namespace console
