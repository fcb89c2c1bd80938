// What the command line and the tests say about the circuits outside the
// chip on its pins: a pin by name ("PA0"), the levels a circuit sets on it
// over board time (`--pin PA0=1@5,0@7.5`: high from 5 ms on, low from 7.5 ms
// on), and a pin's voltage (`--adc PA1=1.65`).
#pragma once

#include <string>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/status.h"
#include "sim/core/time.h"

namespace sim {

// "PA0".."PC15": a pin of a modelled GPIO port.
StatusOr<Pin> parsePinName(const std::string& text);

struct PinLevelChange {
    Time at;
    bool level;
};
struct PinSchedule {
    Pin pin;
    std::vector<PinLevelChange> changes;  // in the order given, times rising
};
// "PIN=LEVEL@MS[,LEVEL@MS...]": LEVEL 0 or 1, MS board time in milliseconds
// with up to six decimals, each change later than the one before.
StatusOr<PinSchedule> parsePinSchedule(const std::string& text);

struct PinVoltage {
    Pin pin;
    double volts;
};
// "PIN=VOLTS": a voltage from 0 to 3.3.
StatusOr<PinVoltage> parsePinVoltage(const std::string& text);

}  // namespace sim
