// The campaign's judgement of one chaos run, from what the run left: how the
// process ended, the console (stdout), stderr, and the run record
// (velquarin-sim --record). Each finding is a violation of one kind:
//   crash        the process died, was killed by a signal or left no record
//   wall-timeout the process outlived its wall-clock allowance
//   fault        the emulator stopped on a fault (HardFault, lockup, ...)
//   hang         the firmware had not parked by the board-time limit
//   overrun      the read's verdict came later than its budget after it started
//   report       the report is incomplete or not well formed
//   wrong-byte   a successful read printed a byte the device did not put on the wire
//   led          the LED lit without the error interrupt, or the reverse
//   diagnostics  the emulator reported guest errors, unmodelled accesses or other errors
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace campaign {

struct RunInput {
    enum class Ended { Exited, Signalled, WallTimeout };
    Ended ended = Ended::Exited;
    int code = 0;  // the exit status, or the signal
    std::string console;
    std::string errors;
    std::string record;
};

struct Violation {
    std::string kind;
    std::string detail;
};

struct Verdict {
    std::vector<Violation> violations;
    std::string read;          // the read's verdict text, e.g. "40. Done (1 read)." or "!!!TO, ..."; "" if none
    bool readSucceeded = false;
    unsigned readValue = 0;    // the byte a successful read echoed
    std::optional<uint32_t> errorSr1;  // ISRERROR's SR1, when the report got that far in order
    double boardSeconds = 0;   // when the run ended
    double readSeconds = -1;   // from the read's start to its verdict; -1 if it never came
};

// The read's time-out in the firmware, and what printing its verdict may add.
inline constexpr double kReadBudgetSeconds = 1.0;
inline constexpr double kReadMarginSeconds = 0.005;

Verdict judge(const RunInput& run);

}  // namespace campaign
