// The faults the emulator injects, as one table: each with its name as
// `--fault NAME` spells it, the argument it takes, what it does, and how it
// sets the board's options. The command line, its help, the debugger's
// `monitor fault`, Board::injectFault, the console's conditions and the
// README all draw from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/status.h"

namespace sim {

struct Fault {
    const char* name;      // nack-address, scl-stretch, ...
    const char* argument;  // what follows "=": "MS" (a duration in ms), or nullptr for none
    const char* help;      // what it does, in a few words
    // A condition of the power-up (the crystal): refused on a running board.
    bool powerUpOnly;
    void (*apply)(BoardOptions& options, uint64_t argument);

    // As --fault spells it: "nack-address", "scl-stretch=MS".
    std::string spelled() const { return argument != nullptr ? std::string(name) + "=" + argument : name; }
};

const std::vector<Fault>& faults();

// The row a --fault value (NAME or NAME=ARGUMENT) names; null for none.
const Fault* faultNamed(const std::string& fault);
// One --fault value applied to the board's options. An error names what is
// not understood.
Status applyFault(const std::string& fault, BoardOptions& options);

// `--fault`'s help: one line per fault, its spelling and what it does.
std::string faultHelp();
// The faults a running board takes, spelled, separated by spaces.
std::string injectableFaultNames();

}  // namespace sim
