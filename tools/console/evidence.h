// What a report proves on its own, before any comparison with the emulator:
// whether the read's result arrived, the result and b, the error capture's
// flags, where the transfer got to (the path-flag word), and how fast the
// CPU ran next to the bus (the TxE storm against the register byte's time).
// The diagnosis weighs these in this order; the same facts taken from a
// model report decide which emulated conditions the board's report allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/periph/i2c_registers.h"
#include "tools/console/report.h"

namespace console {

// How the read ended, from its result line.
enum class ReadOutcome {
    NotCaptured,        // no result line arrived
    Done,               // "40. Done (1 read)."
    BusBusyBeforeStart, // "!!!TO, readBytes, Bus busy" on the header line: no START was requested
    BlockStillOwned,    // "!!!TO, readBytes, i2cBusyFlag(1)" on the header line: an earlier transfer held the block
    TransferTimedOut,   // "!!!TO, readBytes, i2cBusyFlag" after the START: the transfer never ended
    BusBusyAfter,       // "!!!TO, readBytes, Bus busy" after the START: the transfer ended, the bus stayed busy
    ErrorEnded,         // "!!!ERR, readBytes, bus error": the error interrupt ended the transfer
    Other,              // a message this firmware does not print for this read
};

// The byte the device did not acknowledge, from how far the path-flag word
// got when the error interrupt captured AF.
enum class NackPhase {
    None,          // no AF captured
    AddressWrite,  // the address for writing (0xd0)
    RegisterByte,  // the register number, after an acknowledged address
    AddressRead,   // the address for reading (0xd1), after the repeated START
    Unknown,       // AF, but the path does not place it
};

// The CPU's speed next to the bus. While the register number shifts out
// (nine SCL periods: eight bits and the acknowledge, 1.8 ms at the
// firmware's 5 kHz), the handler leaves TxE set and re-enters back to back,
// so the storm's interrupts divide that time: at 72 MHz each one costs
// cyclesPerInterrupt cycles. The handler's storm path is about 75
// instructions plus the tail-chain; at 72 MHz, flash wait states and
// peripheral accesses make that at most about five times as many cycles,
// while on the 8 MHz internal oscillator even one cycle per instruction
// is nine times as many 72 MHz cycles. Hence the bands (README, "The
// console"): up to kCrystalBandTop the crystal ran, from kInternalBandBottom
// the CPU ran on the internal oscillator, unsure between.
enum class ClockBand { Unknown, Crystal, Unsure, Internal };

inline constexpr double kSclHz = 5000;
inline constexpr double kRegisterByteSeconds = 9 / kSclHz;
inline constexpr double kExpectedHz = 72e6;
inline constexpr double kCrystalBandTop = 400;
inline constexpr double kInternalBandBottom = 600;

struct ClockMeasure {
    ClockBand band = ClockBand::Unknown;
    unsigned stormInterrupts = 0;
    double cyclesPerInterrupt = 0;  // at 72 MHz; 0 when unknown
};

struct Evidence {
    ReadOutcome outcome = ReadOutcome::NotCaptured;
    std::optional<uint8_t> value;   // the byte a done read echoed (or b, if the echo is unreadable)
    bool valueMismatch = false;     // b and the echo disagree, or b is not what the outcome leaves
    bool errorCaptured = false;     // the ISRERROR block arrived
    uint32_t errorSr1 = 0;
    NackPhase nack = NackPhase::None;
    std::optional<uint32_t> path;   // the path-flag word, or the OR of the entries' exit words
    ClockMeasure clock;
    unsigned restarts = 0;
};

Evidence gatherEvidence(const Report& report);

// PWR_MGMT_1 after the MPU-6050's reset: the device sleeps (datasheet, register map).
inline constexpr uint8_t kExpectedValue = 0x40;
// b is preset to this before the read and stays there when it fails.
inline constexpr uint32_t kPresetB = 99;

// The error flags this firmware's bus can raise, from the I2C model's SR1.
inline constexpr uint32_t kSr1Berr = sim::i2c::SR1_BERR.mask();
inline constexpr uint32_t kSr1Arlo = sim::i2c::SR1_ARLO.mask();
inline constexpr uint32_t kSr1Af = sim::i2c::SR1_AF.mask();

// Path-flag bits (src/i2c.cpp).
inline constexpr uint32_t kPathAddressWriteSent = 1u << 1;
inline constexpr uint32_t kPathRegisterWritten = 1u << 2;
inline constexpr uint32_t kPathAddressReadSent = 1u << 10;
inline constexpr uint32_t kPathAddressReadAcknowledged = 1u << 11;
inline constexpr uint32_t kPathReadEnded = 1u << 15;

const char* outcomeName(ReadOutcome outcome);
const char* nackPhaseName(NackPhase phase);
const char* clockBandName(ClockBand band);

// The last step the transfer took, in words ("the address for reading was sent").
std::string lastStep(std::optional<uint32_t> path);
// The last part of the report that arrived, in words ("the transfer block").
std::string lastPartSeen(const Report& report);
// Whether parts after the result arrived (so the result line itself was lost).
bool partsAfterResult(const Report& report);

// What b means beside the result ("the value preset before the read, so the read failed").
std::string bMeaning(const Report& report);

}  // namespace console
