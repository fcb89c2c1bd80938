// The independent watchdog alone with the RCC on a bare clock: the timeout
// that the prescaler and reload give, counted on the LSI from its start-up,
// the keys, the write protection of PR and RLR and the time their updates
// take (PVU, RVU), and LSIRDY forced by the start.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/periph/independent_watchdog.h"
#include "sim/periph/rcc.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using sim::fromMicroseconds;
using sim::fromMilliseconds;
using sim::fromSeconds;

constexpr uint32_t KR = 0x00;
constexpr uint32_t PR = 0x04;
constexpr uint32_t RLR = 0x08;
constexpr uint32_t SR = 0x0C;
constexpr uint32_t PVU = 1u << 0;
constexpr uint32_t RVU = 1u << 1;
constexpr uint32_t RCC_CSR = 0x24;
constexpr uint32_t LSION = 1u << 0;
constexpr uint32_t LSIRDY = 1u << 1;

constexpr Time kLsiPeriod = sim::periodOfHz(40'000);
constexpr Time kLsiStartup = fromMicroseconds(85);

class WatchdogRig : public velquarin_model_test::ModelRig {
public:
    WatchdogRig()
        : rcc(context, sim::stm32f103::block("RCC"), sim::stm32f103::blocks(), {}),
          iwdg(context, sim::stm32f103::block("IWDG"), rcc)
    {
        rcc.powerOnReset();
        iwdg.reset();
        iwdg.onTimeout([this] { timeouts.push_back(scheduler.now()); });
    }

    void write(uint32_t offset, uint32_t value) { iwdg.busWrite(offset, 4, value); }
    uint32_t read(uint32_t offset) { return iwdg.busRead(offset, 4); }
    // PR and RLR behind the key, then the wait for both updates.
    void configure(uint32_t prescaler, uint32_t reload)
    {
        write(KR, 0x5555);
        write(PR, prescaler);
        write(RLR, reload);
        velquarin_model_test::advanceUntil(scheduler, scheduler.now() + fromMilliseconds(1),
                                           [&] { return read(SR) == 0; });
    }

    sim::Rcc rcc;
    sim::IndependentWatchdog iwdg;
    std::vector<Time> timeouts;
};

struct TimeoutCase {
    const char* name;
    uint32_t prescaler;
    uint32_t reload;
    Time timeout;  // from the reload key
};

class WatchdogTimeout : public ::testing::TestWithParam<TimeoutCase> {};

// RM0008's table of timeouts at 40 kHz: 0.1 ms to 409.6 ms at /4, up to 26.2 s at /256.
TEST_P(WatchdogTimeout, ResetsTheChipReloadPlusOneCountsAfterTheReload)
{
    const TimeoutCase& c = GetParam();
    WatchdogRig rig;
    rig.write(KR, 0xCCCC);
    rig.configure(c.prescaler, c.reload);
    const Time reloaded = rig.scheduler.now();
    rig.write(KR, 0xAAAA);
    rig.runFor(c.timeout * 2);
    ASSERT_EQ(rig.timeouts.size(), 1u);
    EXPECT_EQ(rig.timeouts[0] - reloaded, c.timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Dividers, WatchdogTimeout,
    ::testing::Values(TimeoutCase{"Div4Reload0", 0, 0, 4 * kLsiPeriod},
                      TimeoutCase{"Div4Reload99", 0, 99, fromMilliseconds(10)},
                      TimeoutCase{"Div4Max", 0, 0xFFF, 4096 * 4 * kLsiPeriod},
                      TimeoutCase{"Div32", 3, 1249, fromSeconds(1)},
                      TimeoutCase{"Div256Max", 6, 0xFFF, 4096 * 256 * kLsiPeriod},
                      TimeoutCase{"Pr7DividesBy256", 7, 0xFFF, 4096 * 256 * kLsiPeriod}),
    velquarin_model_test::CaseName{});

TEST(WatchdogStart, CountsFrom0xFFFOnceTheForcedLsiIsReady)
{
    WatchdogRig rig;
    EXPECT_EQ(rig.rcc.busRead(RCC_CSR, 4) & (LSION | LSIRDY), 0u);
    rig.write(KR, 0xCCCC);
    rig.runFor(kLsiStartup - 1);
    EXPECT_EQ(rig.rcc.busRead(RCC_CSR, 4) & LSIRDY, 0u);
    rig.runFor(1);
    EXPECT_EQ(rig.rcc.busRead(RCC_CSR, 4) & (LSION | LSIRDY), LSIRDY) << "ready, though LSION stays clear";
    rig.runFor(fromSeconds(1));
    ASSERT_EQ(rig.timeouts.size(), 1u);
    EXPECT_EQ(rig.timeouts[0], kLsiStartup + 4096 * 4 * kLsiPeriod);
}

TEST(WatchdogStart, ReloadsInTimeKeepTheResetAway)
{
    WatchdogRig rig;
    rig.write(KR, 0xCCCC);
    rig.configure(0, 99);
    for (int i = 0; i < 10; i++) {
        rig.write(KR, 0xAAAA);
        rig.runFor(fromMilliseconds(9));
    }
    EXPECT_TRUE(rig.timeouts.empty());
    EXPECT_TRUE(rig.iwdg.running());
    rig.iwdg.reset();  // a system reset stops it
    rig.runFor(fromMilliseconds(20));
    EXPECT_TRUE(rig.timeouts.empty());
    EXPECT_FALSE(rig.iwdg.running());
}

TEST(WatchdogRegisters, PrAndRlrTakeWritesOnlyAfterTheKeyAndBetweenUpdates)
{
    WatchdogRig rig;
    rig.write(KR, 0xCCCC);
    rig.runFor(kLsiStartup);
    rig.write(PR, 3);
    EXPECT_EQ(rig.read(PR), 0u) << "no key";
    rig.write(KR, 0x5555);
    rig.write(PR, 3);
    rig.write(RLR, 0x123);
    EXPECT_EQ(rig.read(PR), 3u);
    EXPECT_EQ(rig.read(SR), PVU | RVU);
    rig.write(PR, 5);
    EXPECT_EQ(rig.read(PR), 3u) << "the update under way";
    rig.runFor(5 * kLsiPeriod - 1);
    EXPECT_EQ(rig.read(SR), PVU | RVU);
    rig.runFor(1);
    EXPECT_EQ(rig.read(SR), 0u);
    rig.write(KR, 0xAAAA);  // any other key closes the access
    rig.write(RLR, 0x456);
    EXPECT_EQ(rig.read(RLR), 0x123u);
    EXPECT_EQ(rig.read(KR), 0u) << "write-only";
}

TEST(WatchdogRegisters, UpdatesWaitForTheLsi)
{
    WatchdogRig rig;
    rig.write(KR, 0x5555);
    rig.write(RLR, 10);
    rig.runFor(fromMilliseconds(5));
    EXPECT_EQ(rig.read(SR), RVU) << "the LSI is off";
    rig.rcc.busWrite(RCC_CSR, 4, LSION);
    rig.runFor(kLsiStartup + 5 * kLsiPeriod);
    EXPECT_EQ(rig.read(SR), 0u);
}

}  // namespace
