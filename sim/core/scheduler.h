// The one event queue of the board. Models own Timers; a timer has at most one
// pending expiry, and rescheduling it replaces that expiry. Events due at the
// same time fire in the order they were scheduled, so a run is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Scheduler;

class Timer {
public:
    Timer(Scheduler& scheduler, std::function<void()> onExpiry);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void scheduleAt(Time when);
    void scheduleIn(Time delay);
    void cancel();
    bool pending() const { return pending_; }

private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::function<void()> onExpiry_;
    uint64_t generation_ = 0;
    Time expiry_ = kNever;
    bool pending_ = false;
};

class Scheduler {
public:
    Time now() const { return now_; }
    Time nextEventTime() const;

    // Fires, in order, every event due at or before `until`; while an event
    // runs, now() is its own time. Afterwards now() is `until`.
    void runUntil(Time until);

    // Counts fired events: a changed count means model state may have changed.
    uint64_t firedEvents() const { return fired_; }

private:
    friend class Timer;
    struct Entry {
        Time when;
        uint64_t sequence;
        Timer* timer;
        uint64_t generation;
        bool operator>(const Entry& other) const
        {
            return when != other.when ? when > other.when : sequence > other.sequence;
        }
    };

    void push(Timer& timer);
    void forget(const Timer& timer);
    void dropStale() const;

    Time now_ = 0;
    uint64_t sequence_ = 0;
    uint64_t fired_ = 0;
    mutable std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
};

}  // namespace sim
