// `monitor regs BLOCK`: every register of a modelled block with its fields
// named as the model declares them and decoded (flags that are set by name,
// wider fields with their values), as the firmware would read them and
// without a read's side effects. A view beyond what a probe offers, which
// sees only words; SVD-aware front ends do the same from the vendor's files.
#pragma once

#include <string>

#include "sim/board/board.h"
#include "sim/core/status.h"

namespace sim::gdb {

// The names `monitor regs` accepts, separated by spaces.
std::string modelledBlockNames(Board& board);

// The block's registers, one per line; an error naming the blocks there are
// when the board has no model of that name.
StatusOr<std::string> describeBlock(Board& board, const std::string& name);

}  // namespace sim::gdb
