#include "sim/core/scheduler.h"

#include <cassert>
#include <utility>

namespace sim {

Timer::Timer(Scheduler& scheduler, std::function<void()> onExpiry)
    : scheduler_(scheduler), onExpiry_(std::move(onExpiry))
{
}

Timer::~Timer() { scheduler_.forget(*this); }

void Timer::scheduleAt(Time when)
{
    assert(when >= scheduler_.now());
    ++generation_;
    expiry_ = when;
    pending_ = true;
    scheduler_.push(*this);
}

void Timer::scheduleIn(Time delay) { scheduleAt(scheduler_.now() + delay); }

void Timer::cancel()
{
    ++generation_;
    pending_ = false;
    expiry_ = kNever;
}

void Scheduler::push(Timer& timer)
{
    queue_.push(Entry{timer.expiry_, sequence_++, &timer, timer.generation_});
}

void Scheduler::forget(const Timer& timer)
{
    std::vector<Entry> kept;
    while (!queue_.empty()) {
        if (queue_.top().timer != &timer) {
            kept.push_back(queue_.top());
        }
        queue_.pop();
    }
    for (const Entry& entry : kept) {
        queue_.push(entry);
    }
}

// Entries of cancelled or rescheduled timers stay in the heap until they
// reach its top.
void Scheduler::dropStale() const
{
    while (!queue_.empty()) {
        const Entry& top = queue_.top();
        if (top.timer->pending_ && top.timer->generation_ == top.generation) {
            return;
        }
        queue_.pop();
    }
}

Time Scheduler::nextEventTime() const
{
    dropStale();
    return queue_.empty() ? kNever : queue_.top().when;
}

void Scheduler::runUntil(Time until)
{
    while (nextEventTime() <= until) {
        const Entry entry = queue_.top();
        queue_.pop();
        now_ = entry.when;
        entry.timer->pending_ = false;
        entry.timer->expiry_ = kNever;
        ++fired_;
        entry.timer->onExpiry_();
    }
    if (until > now_) {
        now_ = until;
    }
}

}  // namespace sim
