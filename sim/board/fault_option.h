// The emulator's fault names, as `--fault NAME` spells them, applied to the
// board's options. Shared by every command that builds a board.
#pragma once

#include <string>

#include "sim/board/board.h"
#include "sim/core/status.h"

namespace sim {

// One fault: nack-address, nack-data, sda-low, scl-stretch=MS, arbitration,
// bus-error, hse-dead. An error names what is not understood.
Status applyFault(const std::string& fault, BoardOptions& options);

}  // namespace sim
