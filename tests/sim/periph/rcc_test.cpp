// The RCC alone on a bare clock: the oscillators and the PLL coming ready in
// time, the system clock switch following only ready sources, the bus and
// timer clocks from the dividers, and the peripheral reset lines (on the
// board's bus for the one that needs it).
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "sim/periph/rcc.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Rcc;
using sim::Time;
using sim::fromMicroseconds;
using sim::fromMilliseconds;
using velquarin_model_test::advanceUntil;

constexpr uint32_t CR = 0x00;
constexpr uint32_t CFGR = 0x04;
constexpr uint32_t APB2RSTR = 0x0C;
constexpr uint32_t APB1RSTR = 0x10;
constexpr uint32_t AHBENR = 0x14;
constexpr uint32_t APB1ENR = 0x1C;
constexpr uint32_t CSR = 0x24;

constexpr uint32_t HSION = 1u << 0;
constexpr uint32_t HSIRDY = 1u << 1;
constexpr uint32_t HSEON = 1u << 16;
constexpr uint32_t HSERDY = 1u << 17;
constexpr uint32_t PLLON = 1u << 24;
constexpr uint32_t PLLRDY = 1u << 25;

constexpr uint32_t SW_HSE = 1;
constexpr uint32_t SW_PLL = 2;
constexpr uint32_t SWS_MASK = 3u << 2;
constexpr uint32_t PLLSRC_HSE = 1u << 16;
constexpr uint32_t PLLMUL_X9 = 7u << 18;

class RccRig : public velquarin_model_test::ModelRig {
public:
    explicit RccRig(Rcc::Settings settings = {})
        : rcc(context, sim::stm32f103::block("RCC"), sim::stm32f103::blocks(), settings)
    {
    }

    uint32_t read(uint32_t offset) { return rcc.busRead(offset, 4); }
    void write(uint32_t offset, uint32_t value) { rcc.busWrite(offset, 4, value); }
    void set(uint32_t offset, uint32_t bits) { write(offset, read(offset) | bits); }
    uint32_t sws() { return (rcc.peek(CFGR) & SWS_MASK) >> 2; }

    std::optional<Time> waitFor(uint32_t offset, uint32_t bits, Time limit = fromMilliseconds(100))
    {
        return advanceUntil(scheduler, scheduler.now() + limit, [&] { return (rcc.peek(offset) & bits) == bits; });
    }

    Rcc rcc;
};

TEST(RccReset, StartsOnHsiWithEveryBusUndivided)
{
    RccRig r;
    EXPECT_EQ(r.read(CR), 0x5C83u) << "HSION, HSIRDY, HSITRIM 16, factory HSICAL";
    EXPECT_EQ(r.read(CFGR), 0u);
    EXPECT_EQ(r.read(AHBENR), 0x14u);
    EXPECT_EQ(r.read(CSR), 0x0C000000u);
    for (uint64_t hz : {r.rcc.sysclkHz(), r.rcc.hclkHz(), r.rcc.pclk1Hz(), r.rcc.pclk2Hz(), r.rcc.timerHz(sim::Bus::Apb1),
                        r.rcc.timerHz(sim::Bus::Apb2)}) {
        EXPECT_EQ(hz, 8'000'000u);
    }
}

TEST(RccOscillators, HseIsReadyAfterItsStartUpTime)
{
    Rcc::Settings settings;
    settings.hseStartup = fromMicroseconds(1500);
    RccRig r(settings);
    const Time on = r.scheduler.now();
    r.set(CR, HSEON);
    EXPECT_EQ(r.waitFor(CR, HSERDY), on + fromMicroseconds(1500));
}

TEST(RccOscillators, DeadCrystalNeverBecomesReadyAndTheSwitchNeverHappens)
{
    Rcc::Settings settings;
    settings.hseDead = true;
    RccRig r(settings);
    r.set(CR, HSEON);
    r.write(CFGR, SW_HSE);
    EXPECT_FALSE(r.waitFor(CR, HSERDY, fromMilliseconds(100)));
    EXPECT_EQ(r.sws(), 0u);
    EXPECT_EQ(r.rcc.sysclkHz(), 8'000'000u);
}

struct PllCase {
    const char* name;
    uint32_t cfgr;
    bool hseFirst;  // HSE switched on together with the PLL
    Time lockedAfter;
    uint64_t pllHz;
};

void PrintTo(const PllCase& c, std::ostream* out) { *out << c.name; }

class RccPllTest : public ::testing::TestWithParam<PllCase> {};

// PLLRDY comes the lock time after PLLON, or after HSERDY when the PLL waits
// for its HSE input; SWS follows SW = PLL only then.
TEST_P(RccPllTest, PllLocksAfterItsInputIsReadyAndThenDrivesSysclk)
{
    const PllCase& c = GetParam();
    Rcc::Settings settings;
    settings.hseStartup = fromMicroseconds(500);
    settings.pllLock = fromMicroseconds(200);
    RccRig r(settings);
    const Time on = r.scheduler.now();
    r.write(CFGR, c.cfgr | SW_PLL);
    r.set(CR, PLLON | (c.hseFirst ? HSEON : 0));
    EXPECT_EQ(r.sws(), 0u);
    EXPECT_EQ(r.waitFor(CR, PLLRDY), on + c.lockedAfter);
    EXPECT_EQ(r.sws(), SW_PLL);
    EXPECT_EQ(r.rcc.sysclkHz(), c.pllHz);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RccPllTest,
    ::testing::Values(PllCase{"HsiHalvesTimesNine", PLLMUL_X9, false, fromMicroseconds(200), 36'000'000},
                      PllCase{"HseTimesNine", PLLMUL_X9 | PLLSRC_HSE, true, fromMicroseconds(700), 72'000'000},
                      PllCase{"HseHalvedTimesNine", PLLMUL_X9 | PLLSRC_HSE | (1u << 17), true,
                              fromMicroseconds(700), 36'000'000},
                      PllCase{"Multiplier1111IsSixteen", 15u << 18, false, fromMicroseconds(200), 64'000'000}),
    velquarin_model_test::CaseName());

TEST(RccSystemClock, TheUsual72MHzSetUpGivesPclk1At36AndTim2At72)
{
    RccRig r;
    ASSERT_TRUE(velquarin_model_test::bringUpTo72MHz(r.rcc, r.scheduler));
    EXPECT_EQ(r.read(CFGR), 0x001D040Au);
    EXPECT_EQ(r.rcc.sysclkHz(), 72'000'000u);
    EXPECT_EQ(r.rcc.hclkHz(), 72'000'000u);
    EXPECT_EQ(r.rcc.pclk1Hz(), 36'000'000u);
    EXPECT_EQ(r.rcc.pclk2Hz(), 72'000'000u);
    EXPECT_EQ(r.rcc.timerHz(sim::Bus::Apb1), 72'000'000u);
}

TEST(RccSystemClock, RunningSourcesCannotBeSwitchedOffOrReconfigured)
{
    RccRig r;
    ASSERT_TRUE(velquarin_model_test::bringUpTo72MHz(r.rcc, r.scheduler));
    r.write(CR, HSION);  // HSEON and PLLON cleared
    EXPECT_EQ(r.read(CR) & (HSEON | HSERDY | PLLON | PLLRDY), HSEON | HSERDY | PLLON | PLLRDY);
    r.write(CFGR, 0x00050402);  // PLLMUL x3 while the PLL runs
    EXPECT_EQ(r.read(CFGR) & (0xFu << 18), PLLMUL_X9);
    EXPECT_EQ(r.rcc.sysclkHz(), 72'000'000u);

    r.write(CFGR, 0x001D0400);  // back to HSI, then the PLL may stop
    EXPECT_EQ(r.sws(), 0u);
    r.write(CR, HSION);
    EXPECT_EQ(r.read(CR) & (HSEON | HSERDY | PLLON | PLLRDY), 0u);
    EXPECT_EQ(r.read(CR) & (HSION | HSIRDY), HSION | HSIRDY);
}

struct DividerCase {
    const char* name;
    uint32_t cfgr;  // HPRE, PPRE1, PPRE2 on HSI
    uint64_t hclk;
    uint64_t pclk1;
    uint64_t pclk2;
    uint64_t apb1Timers;  // TIM2..4
    uint64_t apb2Timers;  // TIM1
};

void PrintTo(const DividerCase& c, std::ostream* out) { *out << c.name; }

class RccDividerTest : public ::testing::TestWithParam<DividerCase> {};

TEST_P(RccDividerTest, BusAndTimerClocksFollowTheDividers)
{
    const DividerCase& c = GetParam();
    RccRig r;
    // Asked before the dividers change too: figures of the old CFGR must not outlive it.
    ASSERT_EQ(r.rcc.timerHz(sim::Bus::Apb1), 8'000'000u);
    r.write(CFGR, c.cfgr);
    EXPECT_EQ(r.rcc.hclkHz(), c.hclk);
    EXPECT_EQ(r.rcc.pclk1Hz(), c.pclk1);
    EXPECT_EQ(r.rcc.pclk2Hz(), c.pclk2);
    EXPECT_EQ(r.rcc.timerHz(sim::Bus::Apb1), c.apb1Timers);
    EXPECT_EQ(r.rcc.timerHz(sim::Bus::Apb2), c.apb2Timers);
    EXPECT_EQ(r.rcc.busHz(sim::Bus::Ahb), c.hclk);
    EXPECT_EQ(r.rcc.busHz(sim::Bus::Apb1), c.pclk1);
    EXPECT_EQ(r.rcc.busHz(sim::Bus::Apb2), c.pclk2);
    r.rcc.reset();
    EXPECT_EQ(r.rcc.hclkHz(), 8'000'000u);
    EXPECT_EQ(r.rcc.timerHz(sim::Bus::Apb2), 8'000'000u);
}

constexpr uint32_t hpre(uint32_t v) { return v << 4; }
constexpr uint32_t ppre1(uint32_t v) { return v << 8; }
constexpr uint32_t ppre2(uint32_t v) { return v << 11; }

INSTANTIATE_TEST_SUITE_P(
    Encodings, RccDividerTest,
    ::testing::Values(DividerCase{"AllUndivided", 0, 8'000'000, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
                      DividerCase{"Hpre0111IsUndivided", hpre(7) | ppre1(3), 8'000'000, 8'000'000, 8'000'000,
                                  8'000'000, 8'000'000},
                      DividerCase{"AhbBy2", hpre(8), 4'000'000, 4'000'000, 4'000'000, 4'000'000, 4'000'000},
                      DividerCase{"Hpre1100IsBy64", hpre(12), 125'000, 125'000, 125'000, 125'000, 125'000},
                      DividerCase{"Apb1By2DoublesTheTimerClock", ppre1(4), 8'000'000, 4'000'000, 8'000'000,
                                  8'000'000, 8'000'000},
                      DividerCase{"Apb1By16", ppre1(7), 8'000'000, 500'000, 8'000'000, 1'000'000, 8'000'000},
                      DividerCase{"Apb2By4DoublesItsTimerClock", ppre2(5), 8'000'000, 8'000'000, 2'000'000,
                                  8'000'000, 4'000'000}),
    velquarin_model_test::CaseName());

TEST(RccSystemClock, EveryChangeOfTheTreeIsAnnounced)
{
    RccRig r;
    int changes = 0;
    r.rcc.onClockChange([&] { changes++; });
    r.write(CFGR, ppre1(4));
    EXPECT_EQ(changes, 1);
    r.write(CFGR, ppre1(4));
    EXPECT_EQ(changes, 1) << "the same value changes nothing";
    ASSERT_TRUE(velquarin_model_test::bringUpTo72MHz(r.rcc, r.scheduler));
    EXPECT_GE(changes, 3);
}

struct ResetLineCase {
    const char* name;
    uint32_t offset;
    Rcc::Bus bus;
    unsigned bit;
};

void PrintTo(const ResetLineCase& c, std::ostream* out) { *out << c.name; }

class RccResetLineTest : public ::testing::TestWithParam<ResetLineCase> {};

TEST_P(RccResetLineTest, AssertingAResetBitResetsItsPeripheralOnce)
{
    const ResetLineCase& c = GetParam();
    RccRig r;
    std::vector<unsigned> resets;
    for (unsigned bit : {0u, 2u, 3u, 4u, 14u, 21u}) {
        r.rcc.onPeripheralReset(c.bus, bit, [&resets, bit] { resets.push_back(bit); });
    }
    r.write(c.offset, 1u << c.bit);
    r.write(c.offset, 1u << c.bit);
    r.write(c.offset, 0);
    EXPECT_EQ(resets, std::vector<unsigned>{c.bit});
}

// A peripheral whose reset bit stays set keeps its reset state: what the
// CPU writes to it is lost until the bit is cleared.
TEST(RccResetLine, PeripheralHeldInResetIgnoresWrites)
{
    sim::Board board;
    using namespace sim::stm32f103;
    constexpr uint32_t kI2c1Ccr = base::I2C1 + 0x1C;
    board.write32(base::RCC + APB1ENR, 1u << 21);  // I2C1 clocked
    board.write32(base::RCC + APB1RSTR, 1u << 21);  // held in reset
    board.write16(kI2c1Ccr, 0x0E10);
    EXPECT_EQ(board.read16(kI2c1Ccr), 0u);
    board.write32(base::RCC + APB1RSTR, 0);
    board.write16(kI2c1Ccr, 0x0E10);
    EXPECT_EQ(board.read16(kI2c1Ccr), 0x0E10u);
}

INSTANTIATE_TEST_SUITE_P(Lines, RccResetLineTest,
                         ::testing::Values(ResetLineCase{"Tim2", APB1RSTR, Rcc::Bus::Apb1, 0},
                                           ResetLineCase{"I2c1", APB1RSTR, Rcc::Bus::Apb1, 21},
                                           ResetLineCase{"Afio", APB2RSTR, Rcc::Bus::Apb2, 0},
                                           ResetLineCase{"GpioB", APB2RSTR, Rcc::Bus::Apb2, 3},
                                           ResetLineCase{"Usart1", APB2RSTR, Rcc::Bus::Apb2, 14}),
                         velquarin_model_test::CaseName());

}  // namespace
