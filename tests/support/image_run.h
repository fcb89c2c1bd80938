// A run of an image kept with what comparing two runs looks at: how it ended,
// the console and the waveform up to the end. Runs that must be the same
// (with a shortcut of the core on and off) are compared field by field.
#pragma once

#include <memory>
#include <string>

#include "sim/board/board.h"

namespace velquarin_test {

struct ImageRun {
    std::unique_ptr<sim::Board> board;
    sim::Board::Outcome outcome;
    std::string waveform;
};

// The waveform up to where the run ended (for a park, the moment the board
// went quiet: a sliced run may have gone on looking past it).
ImageRun finishedRun(std::unique_ptr<sim::Board> board, sim::Board::Outcome outcome);

// The first line where two texts part, or nothing.
std::string firstDifference(const std::string& a, const std::string& b);

// The same end, message, board time, instructions, cycles, console and waveform.
void expectSameRun(const ImageRun& run, const ImageRun& reference);

}  // namespace velquarin_test
