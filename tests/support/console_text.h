// The console texts the firmware's vocabulary produces, built independently
// of the firmware, for tests to compare its output with.
#pragma once

#include <cstdint>
#include <string>

namespace velquarin_test {

inline const std::string kEndl = "\n\r";  // LF then CR

// A name/value line: the name, ":", the tabs that bring the value to column 24.
std::string nameValue(const std::string& name, int64_t value);

// The header of a register read of the device at 0x68 (0xd0 on the wire).
std::string readHeader(unsigned length, uint8_t regAddr);

// The transfer block narrated before a transaction's START.
std::string blockNarration(uint8_t regAddr, uint8_t chunk);

}  // namespace velquarin_test
