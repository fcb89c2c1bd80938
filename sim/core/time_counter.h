// A counter whose value follows from the board time (SysTick's current value,
// a timer's CNT, DWT CYCCNT): it held a count at an anchor, an edge of its
// count clock, and has stepped once per count-clock period since. Reading it
// costs no event; only the steps a model must act on (a reload, an overflow)
// are scheduled, at the times this gives. The model keeps the counting rules
// (direction, reload, wrap) and the period, which its clock registers set.
#pragma once

#include <cstdint>

#include "sim/core/time.h"

namespace sim {

class TimeCounter {
public:
    // The counter holds `count` from `at` on, an edge of its count clock.
    void anchor(Time at, uint32_t count)
    {
        anchorTime_ = at;
        anchorCount_ = count;
    }
    uint32_t anchorCount() const { return anchorCount_; }

    // Whole count-clock periods since the anchor.
    uint64_t stepsAt(Time now, Time period) const { return (now - anchorTime_) / period; }
    // Time since the latest count-clock edge.
    Time phaseAt(Time now, Time period) const { return (now - anchorTime_) % period; }
    // When the counter will have stepped `steps` times since the anchor.
    Time timeOfStep(uint64_t steps, Time period) const { return anchorTime_ + steps * period; }

private:
    Time anchorTime_ = 0;
    uint32_t anchorCount_ = 0;
};

}  // namespace sim
