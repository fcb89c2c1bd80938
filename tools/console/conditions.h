// The conditions the emulator can put the board in (the healthy board and
// every fault it offers), what each means and what to check on a real board,
// and the runs of the image under them that a report is compared with.
#pragma once

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/status.h"
#include "tools/console/report.h"

namespace console {

struct Condition {
    std::string id;                      // "healthy", "nack-address", ...
    std::vector<std::string> emulator;   // the emulator's options for it: {"--fault", "nack-address"}
    std::string title;                   // what it is, in words
};

// The healthy board first, then every fault.
const std::vector<Condition>& conditions();
const Condition& healthyCondition();

// Board options from emulator options (--no-device, --ad0, --hse-startup US,
// --fault NAME); an error names the option it does not understand.
sim::Status boardOptionsFrom(const std::vector<std::string>& emulatorOptions, sim::BoardOptions& options);

// Runs the image on the emulated board until it parks (or 120 s of board
// time) and returns what it sent on USART1.
sim::Status runImage(const std::string& elfPath, const sim::BoardOptions& options, std::string& console);

// A condition's model report: the same image run under it.
struct ModelRun {
    const Condition* condition = nullptr;
    std::string console;
    Report report;
};

// Runs every condition, spread over `threads` threads (each with its own board).
sim::Status runModels(const std::string& elfPath, unsigned threads, std::vector<ModelRun>& runs);

}  // namespace console
