// What a run left behind, as one JSON object, for tools that judge a run
// without parsing the waveform: how it ended, the board time of every console
// byte, the transactions on the bus as the devices saw them, how often the
// I2C1 error interrupt was requested, the millisecond tick as measured on
// TIM2's interrupt line, and the emulator's diagnostics.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "sim/board/board.h"

namespace sim {

class RunRecord {
public:
    // Listens to the board's interrupt lines from now on.
    explicit RunRecord(Board& board);

    // `ended` is the board time the run ended at (for a park, when the board
    // went quiet), with the instructions executed and the cycles they took by then.
    void write(std::ostream& out, const std::string& end, const std::string& message, Time ended,
               uint64_t instructions, uint64_t cycles) const;

private:
    Board& board_;
    unsigned errorRequests_ = 0;
    Time lastTick_ = kNever;
    Time tickPeriod_ = 0;
};

}  // namespace sim
