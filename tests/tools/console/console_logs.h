// Saved logs for the console's tests: real reports as the emulated board
// sent them (the healthy board and an address NACK), and damaged variants.
#pragma once

#include <string>

namespace console_test {

// The bytes of a log in tests/tools/console/logs/.
std::string savedLog(const std::string& name);

// The log as a terminal at `readerBaud` would receive the firmware's
// 256000-baud 8N1 stream: each byte's frame sampled at the wrong rate.
std::string atWrongBaudRate(const std::string& bytes, unsigned readerBaud);

}  // namespace console_test
