// The chaos schedules: a seed always means the same schedule, the seeds cover
// every kind of misbehaviour, and a schedule sets up the board as it reads.
#include "sim/chaos/chaos_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>

namespace {

using Kind = sim::Misbehaviour::Kind;

std::string printed(const sim::ChaosSchedule& schedule)
{
    std::ostringstream out;
    schedule.print(out);
    return out.str();
}

TEST(ChaosSchedule, ASeedAlwaysGivesTheSameSchedule)
{
    for (uint64_t seed : {0u, 1u, 34u, 9999u}) {
        EXPECT_EQ(printed(sim::ChaosSchedule::generate(seed)), printed(sim::ChaosSchedule::generate(seed)));
    }
    EXPECT_NE(printed(sim::ChaosSchedule::generate(1)), printed(sim::ChaosSchedule::generate(2)));
}

// Fixed by the 64-bit Mersenne Twister's output, which the standard defines:
// a campaign's seed numbers stay valid across machines and library versions.
TEST(ChaosSchedule, PrintsOneLinePerMisbehaviourAfterTheSeed)
{
    EXPECT_EQ(printed(sim::ChaosSchedule::generate(3)),
              "chaos: seed 3, 2 misbehaviours\n"
              "chaos:   device-nack: the MPU-6050 refuses its acknowledge #1 (0 = its first address)\n"
              "chaos:   device-address: the MPU-6050 answers at 0x69 (AD0 high)\n");
}

TEST(ChaosSchedule, ThousandSeedsCoverEveryKindAndAHealthyBus)
{
    std::set<Kind> kinds;
    unsigned healthy = 0;
    for (uint64_t seed = 0; seed < 1000; seed++) {
        const sim::ChaosSchedule schedule = sim::ChaosSchedule::generate(seed);
        healthy += schedule.misbehaviours().empty() ? 1 : 0;
        for (const sim::Misbehaviour& m : schedule.misbehaviours()) {
            kinds.insert(m.kind);
        }
    }
    EXPECT_EQ(kinds.size(), 16u);
    EXPECT_GT(healthy, 0u);
}

TEST(ChaosSchedule, DeviceAndCrystalMisbehavioursGoIntoTheBoardOptions)
{
    // Seed 3: the MPU-6050 at 0x69 refusing its second acknowledge.
    sim::BoardOptions options;
    sim::ChaosSchedule::generate(3).configure(options);
    EXPECT_TRUE(options.deviceAd0High);
    EXPECT_EQ(options.deviceFaults.nackAcknowledge, 1u);
    EXPECT_TRUE(options.deviceFaults.any());
    EXPECT_FALSE(options.clocks.hseDead);
}

TEST(ChaosSchedule, AFailedCrystalStretchesTheBoardTimeLimitByTheHsiRatio)
{
    std::optional<sim::Time> healthy;
    std::optional<sim::Time> dead;
    for (uint64_t seed = 0; seed < 1000; seed++) {
        const sim::ChaosSchedule schedule = sim::ChaosSchedule::generate(seed);
        if (schedule.misbehaviours().empty()) {
            healthy = schedule.boardTimeLimit();
        }
        for (const sim::Misbehaviour& m : schedule.misbehaviours()) {
            if (m.kind == Kind::CrystalDead) {
                dead = schedule.boardTimeLimit();
            }
        }
    }
    EXPECT_EQ(healthy, sim::fromSeconds(8));
    EXPECT_EQ(dead, sim::fromSeconds(8 * 9));
}

}  // namespace
