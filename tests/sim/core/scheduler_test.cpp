// The board's one event queue: events fire in time order, ties in the order
// they were scheduled, a timer has one expiry at most, and time moves only
// through runUntil.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/scheduler.h"

namespace {

using sim::Scheduler;
using sim::Timer;

TEST(Scheduler, EventsFireInTimeOrderAndTiesInSchedulingOrder)
{
    Scheduler scheduler;
    std::string fired;
    Timer a(scheduler, [&] { fired += 'a'; });
    Timer b(scheduler, [&] { fired += 'b'; });
    Timer c(scheduler, [&] { fired += 'c'; });
    c.scheduleAt(20);
    b.scheduleAt(10);
    a.scheduleAt(10);
    scheduler.runUntil(100);
    EXPECT_EQ(fired, "bac");
    EXPECT_EQ(scheduler.now(), 100u);
}

TEST(Scheduler, ReschedulingReplacesTheExpiryAndCancelDropsIt)
{
    Scheduler scheduler;
    int fired = 0;
    Timer t(scheduler, [&] { fired++; });
    t.scheduleAt(10);
    t.scheduleAt(30);
    EXPECT_EQ(scheduler.nextEventTime(), 30u);
    scheduler.runUntil(20);
    EXPECT_EQ(fired, 0);
    scheduler.runUntil(30);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t.pending());

    t.scheduleIn(5);
    t.cancel();
    EXPECT_EQ(scheduler.nextEventTime(), sim::kNever);
    scheduler.runUntil(100);
    EXPECT_EQ(fired, 1);
}

TEST(Scheduler, EventScheduledByAnEventForTheSameTimeFiresInTheSameRun)
{
    Scheduler scheduler;
    std::vector<sim::Time> seen;
    Timer second(scheduler, [&] { seen.push_back(scheduler.now()); });
    Timer first(scheduler, [&] {
        seen.push_back(scheduler.now());
        second.scheduleIn(0);
    });
    first.scheduleAt(7);
    scheduler.runUntil(7);
    EXPECT_EQ(seen, (std::vector<sim::Time>{7, 7}));
}

TEST(Scheduler, DestroyedTimerNeverFires)
{
    Scheduler scheduler;
    int fired = 0;
    {
        Timer t(scheduler, [&] { fired++; });
        t.scheduleAt(10);
    }
    scheduler.runUntil(100);
    EXPECT_EQ(fired, 0);
}

TEST(Time, EveryBoardClockPeriodIsAWholeNumberOfUnits)
{
    for (uint64_t hz : {8'000'000ull, 4'000'000ull, 36'000'000ull, 72'000'000ull, 64'000'000ull, 56'000'000ull,
                        125'000ull, 500'000ull}) {
        EXPECT_EQ(sim::kTimeUnitsPerSecond % hz, 0u) << hz << " Hz";
    }
}

TEST(Time, ConversionsAgreeAcrossUnits)
{
    EXPECT_EQ(sim::fromNanoseconds(1000), sim::fromMicroseconds(1));
    EXPECT_EQ(sim::fromMicroseconds(1000), sim::fromMilliseconds(1));
    EXPECT_EQ(sim::toNanoseconds(sim::fromNanoseconds(300)), 300u);
    EXPECT_EQ(sim::toNanoseconds(sim::periodOfHz(72'000'000)), 14u);  // 13.89 ns, rounded
}

}  // namespace
