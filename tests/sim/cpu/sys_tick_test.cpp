// SysTick alone (PM0056 §4.5): the 24-bit counter on HCLK or HCLK/8, its
// reload one tick after 0, COUNTFLAG and the SysTick exception on each 1-to-0
// step, and the ways COUNTFLAG is cleared.
#include <gtest/gtest.h>

#include "sim/chip/stm32f103.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/sys_tick.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Nvic;
using sim::SysTick;

constexpr uint32_t CSR = 0x0;
constexpr uint32_t RVR = 0x4;
constexpr uint32_t CVR = 0x8;
constexpr uint32_t CALIB = 0xC;
constexpr uint32_t ENABLE = 1u << 0;
constexpr uint32_t TICKINT = 1u << 1;
constexpr uint32_t CLKSOURCE = 1u << 2;
constexpr uint32_t COUNTFLAG = 1u << 16;
// 125 ns per HCLK cycle, so the counter steps each 1 µs when it runs on HCLK/8.
constexpr sim::Time kHclk = sim::periodOfHz(8'000'000);

// The Nvic must be declared before the SysTick: members are constructed in that order, and the
// SysTick is given the Nvic in which it pends its exception.
class SysTickRig : public velquarin_model_test::ModelRig {
public:
    SysTickRig() { sysTick.setHclkPeriod(kHclk); }
    uint32_t read(uint32_t offset) { return sysTick.busRead(offset, 4); }
    void write(uint32_t offset, uint32_t value) { sysTick.busWrite(offset, 4, value); }
    // Counts HCLK cycles, not counter steps: on the divided clock 32 cycles are 4 steps.
    void ticks(uint64_t hclkCycles) { runFor(hclkCycles * kHclk); }

    Nvic nvic{context, sim::stm32f103::irq::kCount};
    SysTick sysTick{context, nvic};
};

struct CountCase {
    const char* name;
    uint32_t csr;
    uint32_t reload;
    uint64_t hclkCycles;  // after the CVR write that starts the count
    uint32_t current;
    bool countflag;
    bool pending;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class SysTickCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SysTickCount, CounterFlagAndExceptionFollowTheTicks)
{
    const CountCase& c = GetParam();
    SysTickRig rig;
    // CSR comes last, so the counter is enabled only once RELOAD is set and the count is 0.
    rig.write(RVR, c.reload);
    rig.write(CVR, 0);
    rig.write(CSR, c.csr);
    rig.ticks(c.hclkCycles);
    EXPECT_EQ(rig.read(CVR), c.current);
    EXPECT_EQ(rig.nvic.pending(Nvic::SysTick), c.pending);
    // CSR is read last because reading it clears COUNTFLAG.
    EXPECT_EQ((rig.read(CSR) & COUNTFLAG) != 0, c.countflag);
}

// With RELOAD 9 on HCLK, tick 1 loads 9, tick 4 shows 6, tick 10 reaches 0 and sets the flag, and
// tick 11 loads 9 again with the flag still set. With RELOAD 0 there is no step from 1 to 0, hence
// neither flag nor exception.
INSTANTIATE_TEST_SUITE_P(
    Ticks, SysTickCount,
    ::testing::Values(
        // From 0 the first tick loads RELOAD; the count reaches 0 after RELOAD + 1 ticks.
        CountCase{"FirstTickLoadsTheReload", ENABLE | CLKSOURCE, 9, 1, 9, false, false},
        CountCase{"CountsDownOnHclk", ENABLE | CLKSOURCE, 9, 4, 6, false, false},
        CountCase{"OneToZeroSetsCountflagAndPends", ENABLE | TICKINT | CLKSOURCE, 9, 10, 0, true, true},
        CountCase{"WithoutTickintOnlyTheFlag", ENABLE | CLKSOURCE, 9, 10, 0, true, false},
        CountCase{"ReloadsOneTickAfterZero", ENABLE | CLKSOURCE, 9, 11, 9, true, false},
        CountCase{"ReferenceClockIsHclkDividedBy8", ENABLE, 9, 8 * 4, 6, false, false},
        CountCase{"ReloadZeroNeverCounts", ENABLE | TICKINT | CLKSOURCE, 0, 100, 0, false, false},
        CountCase{"DisabledHolds", CLKSOURCE | TICKINT, 9, 100, 0, false, false}),
    [](const ::testing::TestParamInfo<CountCase>& row) { return std::string(row.param.name); });

TEST(SysTickFlag, CountflagIsClearedByReadingCsrAndByWritingCvr)
{
    SysTickRig rig;
    rig.write(RVR, 4);
    rig.write(CSR, ENABLE | CLKSOURCE);
    // The counter starts at 0, so five ticks give 4, 3, 2, 1, 0 and set the flag.
    rig.ticks(5);
    EXPECT_NE(rig.read(CSR) & COUNTFLAG, 0u);
    EXPECT_EQ(rig.read(CSR) & COUNTFLAG, 0u) << "the read before cleared it";
    // A second full period sets the flag again, so that the CVR write has one to clear. The 123
    // itself is not stored.
    rig.ticks(5);
    rig.write(CVR, 123);
    EXPECT_EQ(rig.read(CSR) & COUNTFLAG, 0u);
    EXPECT_EQ(rig.read(CVR), 0u) << "any write clears the counter";
}

TEST(SysTickFlag, PeriodicExceptionEveryReloadPlusOneTicks)
{
    SysTickRig rig;
    rig.write(RVR, 7999);
    rig.write(CSR, ENABLE | TICKINT | CLKSOURCE);
    for (int period = 0; period < 3; period++) {
        // Tick 1 loads 7999 and tick 7999 brings the count to 1; the single tick after it makes
        // the step to 0. A period is thus 8000 ticks, 1 ms at 8 MHz.
        rig.ticks(7999);
        EXPECT_FALSE(rig.nvic.pending(Nvic::SysTick)) << period;
        rig.ticks(1);
        EXPECT_TRUE(rig.nvic.pending(Nvic::SysTick)) << period;
        // Without this the exception would stay pending and fail the first check of the next
        // period.
        rig.nvic.clearPending(Nvic::SysTick);
    }
    EXPECT_EQ(rig.read(CALIB), SysTick::kCalib);
}

}  // namespace
