// The backup domain on the chip, through its registers: the LSE's start-up,
// RCC_BDCR's write protection by PWR_CR.DBP and its RTCSEL held until BDRST,
// the RTC counting seconds on each of its clocks, its configuration mode
// (writes taking effect once CNF is cleared, RTOFF low meanwhile), RSF, the
// alarm on EXTI line 17 and the overflow, and the backup registers kept across
// a system reset and the watchdog's, cleared by BDRST and power-on.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "sim/board/board.h"
#include "sim/chip/stm32f103.h"
#include "sim/cpu/nvic.h"
#include "tests/sim/model_rig.h"

namespace {

namespace base = sim::stm32f103::base;
namespace irq = sim::stm32f103::irq;
using sim::Time;
using sim::fromMicroseconds;
using sim::fromMilliseconds;
using sim::fromSeconds;

constexpr uint32_t RCC_CR = base::RCC + 0x00;
constexpr uint32_t RCC_APB1ENR = base::RCC + 0x1C;
constexpr uint32_t RCC_BDCR = base::RCC + 0x20;
constexpr uint32_t RCC_CSR = base::RCC + 0x24;
constexpr uint32_t PWR_CR = base::PWR + 0x00;
constexpr uint32_t BKP_DR1 = base::BKP + 0x04;
constexpr uint32_t BKP_DR10 = base::BKP + 0x28;
constexpr uint32_t RTC_CRH = base::RTC + 0x00;
constexpr uint32_t RTC_CRL = base::RTC + 0x04;
constexpr uint32_t RTC_PRLL = base::RTC + 0x0C;
constexpr uint32_t RTC_DIVL = base::RTC + 0x14;
constexpr uint32_t RTC_CNTH = base::RTC + 0x18;
constexpr uint32_t RTC_CNTL = base::RTC + 0x1C;
constexpr uint32_t RTC_ALRL = base::RTC + 0x24;
constexpr uint32_t EXTI_IMR = base::EXTI + 0x00;
constexpr uint32_t EXTI_RTSR = base::EXTI + 0x08;
constexpr uint32_t EXTI_PR = base::EXTI + 0x14;

constexpr uint32_t PWREN_BKPEN = (1u << 28) | (1u << 27);
constexpr uint32_t DBP = 1u << 8;
constexpr uint32_t HSEON = 1u << 16;
constexpr uint32_t LSION = 1u << 0;
constexpr uint32_t LSEON = 1u << 0;
constexpr uint32_t LSERDY = 1u << 1;
constexpr uint32_t LSEBYP = 1u << 2;
constexpr uint32_t RTCSEL_LSE = 1u << 8;
constexpr uint32_t RTCSEL_LSI = 2u << 8;
constexpr uint32_t RTCSEL_HSE = 3u << 8;
constexpr uint32_t RTCEN = 1u << 15;
constexpr uint32_t BDRST = 1u << 16;
constexpr uint32_t SECF = 1u << 0;
constexpr uint32_t ALRF = 1u << 1;
constexpr uint32_t OWF = 1u << 2;
constexpr uint32_t RSF = 1u << 3;
constexpr uint32_t CNF = 1u << 4;
constexpr uint32_t RTOFF = 1u << 5;
constexpr uint32_t SECIE = 1u << 0;

struct BackupDomain {
    sim::Board board;
    sim::SystemBus& bus = board.chip().bus();

    uint32_t read(uint32_t address) { return bus.read(address, 4); }
    void write(uint32_t address, uint32_t value) { bus.write(address, 4, value); }
    void set(uint32_t address, uint32_t bits) { write(address, read(address) | bits); }
    void runFor(Time duration) { board.scheduler().runUntil(board.scheduler().now() + duration); }
    std::optional<Time> waitFor(uint32_t address, uint32_t bits, bool set, Time limit)
    {
        return velquarin_model_test::advanceUntil(board.scheduler(), board.scheduler().now() + limit, [&] {
            return ((read(address) & bits) == bits) == set;
        });
    }
    void open()
    {
        write(RCC_APB1ENR, PWREN_BKPEN);
        write(PWR_CR, DBP);
    }
    // The configuration mode's sequence (RM0008 §18.3.4).
    void configure(const std::function<void()>& writes)
    {
        ASSERT_TRUE(waitFor(RTC_CRL, RTOFF, true, fromSeconds(1)));
        set(RTC_CRL, CNF);
        writes();
        write(RTC_CRL, read(RTC_CRL) & ~CNF);
    }
    uint32_t counter() { return read(RTC_CNTH) << 16 | read(RTC_CNTL); }
};

struct ClockCase {
    const char* name;
    uint32_t rtcsel;
    uint32_t prescaler;  // PRL: RTCCLK / (PRL + 1) = 1 Hz
};

class RtcClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RtcClock, StepsTheCounterOncePerSecondWithSecf)
{
    const ClockCase& c = GetParam();
    BackupDomain d;
    d.open();
    d.set(RCC_CR, HSEON);
    d.set(RCC_CSR, LSION);
    d.set(RCC_BDCR, c.rtcsel == RTCSEL_LSE ? LSEON | LSEBYP : 0);
    d.runFor(fromMilliseconds(1));
    d.set(RCC_BDCR, c.rtcsel | RTCEN);
    d.configure([&] {
        d.write(RTC_PRLL, c.prescaler);
        d.write(RTC_CNTL, 0);
    });
    ASSERT_TRUE(d.waitFor(RTC_CRL, RTOFF, true, fromMilliseconds(1)));
    ASSERT_TRUE(d.waitFor(RTC_CRL, SECF, true, fromSeconds(2)));  // the reset DIV's first period
    const Time first = d.board.scheduler().now();
    const uint32_t at = d.counter();
    d.write(RTC_CRL, d.read(RTC_CRL) & ~SECF);
    const std::optional<Time> next = d.waitFor(RTC_CRL, SECF, true, fromSeconds(2));
    ASSERT_TRUE(next);
    EXPECT_LE(*next - first, fromSeconds(1) + 1);
    EXPECT_GE(*next - first, fromSeconds(1) - 1);
    EXPECT_EQ(d.counter(), at + 1);
    EXPECT_EQ(d.read(RTC_DIVL), c.prescaler) << "reloaded at the step";
}

INSTANTIATE_TEST_SUITE_P(Sources, RtcClock,
                         ::testing::Values(ClockCase{"Lse", RTCSEL_LSE, 32767}, ClockCase{"Lsi", RTCSEL_LSI, 39999},
                                           ClockCase{"HseBy128", RTCSEL_HSE, 62499}),
                         velquarin_model_test::CaseName{});

TEST(Lse, ReadyAfterItsStartUpTimeOrAtOnceWhenBypassed)
{
    BackupDomain d;
    d.open();
    d.set(RCC_BDCR, LSEON);
    const std::optional<Time> ready = d.waitFor(RCC_BDCR, LSERDY, true, fromSeconds(5));
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, fromSeconds(3));
    d.write(RCC_BDCR, 0);
    EXPECT_EQ(d.read(RCC_BDCR) & LSERDY, 0u);
    d.write(RCC_BDCR, LSEBYP | LSEON);
    d.runFor(1);
    EXPECT_NE(d.read(RCC_BDCR) & LSERDY, 0u);
}

// What the backup domain refuses, each a write that must leave the value as it was.
struct RefusalCase {
    const char* name;
    bool dbp;
    std::function<void(BackupDomain&)> attempt;
    uint32_t address;
    uint32_t mask;
    uint32_t expected;
};

class BackupDomainRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BackupDomainRefusal, LeavesTheValueAndReportsTheGuestError)
{
    const RefusalCase& c = GetParam();
    BackupDomain d;
    d.write(RCC_APB1ENR, PWREN_BKPEN);
    d.write(PWR_CR, c.dbp ? DBP : 0);
    const size_t errors = d.board.diagnostics().count(sim::Diagnostics::Kind::GuestError);
    c.attempt(d);
    EXPECT_EQ(d.read(c.address) & c.mask, c.expected);
    EXPECT_GT(d.board.diagnostics().count(sim::Diagnostics::Kind::GuestError), errors);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BackupDomainRefusal,
    ::testing::Values(
        RefusalCase{"BdcrWithoutDbp", false, [](BackupDomain& d) { d.write(RCC_BDCR, LSEON | RTCEN); }, RCC_BDCR,
                    LSEON | RTCEN, 0},
        RefusalCase{"BackupRegisterWithoutDbp", false, [](BackupDomain& d) { d.write(BKP_DR1, 0x1234); }, BKP_DR1,
                    0xFFFF, 0},
        RefusalCase{"RtcWithoutDbp", false, [](BackupDomain& d) { d.write(RTC_CRH, SECIE); }, RTC_CRH, SECIE, 0},
        RefusalCase{"CounterOutsideConfigurationMode", true, [](BackupDomain& d) { d.write(RTC_CNTL, 7); }, RTC_CNTL,
                    0xFFFF, 0},
        RefusalCase{"RtcselOnceSet", true,
                    [](BackupDomain& d) {
                        d.write(RCC_BDCR, RTCSEL_LSI);
                        d.write(RCC_BDCR, RTCSEL_LSE);
                    },
                    RCC_BDCR, 3u << 8, RTCSEL_LSI},
        RefusalCase{"AnythingWhileAWriteIsUnderWay", true,
                    [](BackupDomain& d) {
                        d.configure([&] { d.write(RTC_CNTL, 5); });  // no RTCCLK: the write never ends
                        d.write(RTC_CRH, SECIE);
                    },
                    RTC_CRH, SECIE, 0}),
    velquarin_model_test::CaseName{});

TEST(RtcConfiguration, TakesEffectThreeRtcClockPeriodsAfterCnfIsClearedWithRtoffLow)
{
    BackupDomain d;
    d.open();
    d.write(RCC_BDCR, LSEON | LSEBYP);
    d.runFor(1);
    d.set(RCC_BDCR, RTCSEL_LSE | RTCEN);
    d.configure([&] { d.write(RTC_CNTL, 1000); });
    const Time cleared = d.board.scheduler().now();
    EXPECT_EQ(d.read(RTC_CRL) & RTOFF, 0u);
    EXPECT_EQ(d.counter(), 0u);
    const std::optional<Time> done = d.waitFor(RTC_CRL, RTOFF, true, fromMilliseconds(1));
    ASSERT_TRUE(done);
    EXPECT_GT(*done - cleared, 2 * sim::periodOfHz(32768));
    EXPECT_LE(*done - cleared, 3 * sim::periodOfHz(32768) + 1);
    EXPECT_EQ(d.counter(), 1000u);
}

TEST(RtcConfiguration, RsfRisesAtTheNextRtcClockEdgeAfterSoftwareClearedIt)
{
    BackupDomain d;
    d.open();
    d.write(RCC_BDCR, LSEON | LSEBYP);
    d.runFor(1);
    d.set(RCC_BDCR, RTCSEL_LSE | RTCEN);
    d.runFor(fromMilliseconds(1));
    EXPECT_NE(d.read(RTC_CRL) & RSF, 0u);
    d.write(RTC_CRL, d.read(RTC_CRL) & ~RSF);
    EXPECT_EQ(d.read(RTC_CRL) & RSF, 0u);
    d.runFor(sim::periodOfHz(32768) + 1);
    EXPECT_NE(d.read(RTC_CRL) & RSF, 0u);
}

TEST(RtcAlarm, SetsAlrfAndPendsExtiLine17AtTheAlarmAndOwfAtTheWrap)
{
    BackupDomain d;
    d.open();
    d.write(RCC_BDCR, LSEON | LSEBYP);
    d.runFor(1);
    d.set(RCC_BDCR, RTCSEL_LSE | RTCEN);
    d.write(EXTI_RTSR, 1u << 17);
    d.write(EXTI_IMR, 1u << 17);
    d.configure([&] {
        d.write(RTC_PRLL, 0);  // a step every RTCCLK period
        d.write(RTC_CNTH, 0xFFFF);
        d.write(RTC_CNTL, 0xFFFE);
        d.write(RTC_ALRL, 1);
        d.write(base::RTC + 0x20, 0);  // ALRH
    });
    // The new PRL applies once DIV has run down from its reset value (0x8000).
    ASSERT_TRUE(d.waitFor(RTC_CRL, OWF, true, fromSeconds(2)));
    EXPECT_EQ(d.read(RTC_CRL) & ALRF, 0u);
    EXPECT_EQ(d.read(EXTI_PR), 0u);
    ASSERT_TRUE(d.waitFor(RTC_CRL, ALRF, true, fromMilliseconds(1)));
    EXPECT_EQ(d.counter(), 1u);
    EXPECT_EQ(d.read(EXTI_PR), 1u << 17);
    EXPECT_TRUE(d.board.nvic().pending(sim::Nvic::FirstIrq + irq::RTCAlarm));
    d.write(RTC_CRH, SECIE);
    EXPECT_TRUE(d.board.nvic().pending(sim::Nvic::FirstIrq + irq::RTC));
}

struct ResetCase {
    const char* name;
    std::function<void(sim::Board&)> reset;
    bool kept;
};

class BackupDomainAcrossResets : public ::testing::TestWithParam<ResetCase> {};

TEST_P(BackupDomainAcrossResets, KeepsOrClearsTheRegistersTheLseAndTheCounter)
{
    BackupDomain d;
    d.open();
    d.write(BKP_DR1, 0xBEEF);
    d.write(BKP_DR10, 0x0042);
    d.write(RCC_BDCR, LSEON | LSEBYP);
    d.runFor(1);
    d.set(RCC_BDCR, RTCSEL_LSE | RTCEN);
    d.configure([&] { d.write(RTC_CNTL, 77); });
    d.runFor(fromMilliseconds(1));
    GetParam().reset(d.board);
    d.runFor(fromMilliseconds(1));
    d.write(RCC_APB1ENR, PWREN_BKPEN);
    EXPECT_EQ(d.read(PWR_CR) & DBP, 0u) << "a reset closes the domain again";
    const bool kept = GetParam().kept;
    EXPECT_EQ(d.read(BKP_DR1), kept ? 0xBEEFu : 0u);
    EXPECT_EQ(d.read(BKP_DR10), kept ? 0x42u : 0u);
    EXPECT_EQ(d.read(RCC_BDCR) & (LSERDY | RTCEN), kept ? LSERDY | RTCEN : 0u);
    EXPECT_EQ(d.counter(), kept ? 77u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Resets, BackupDomainAcrossResets,
    ::testing::Values(
        ResetCase{"SystemReset", [](sim::Board& b) { b.chip().systemReset(sim::Rcc::ResetCause::Software); }, true},
        ResetCase{"WatchdogReset",
                  [](sim::Board& b) { b.chip().systemReset(sim::Rcc::ResetCause::IndependentWatchdog); }, true},
        ResetCase{"PowerOn", [](sim::Board& b) { b.reset(); }, false},
        ResetCase{"BackupDomainReset",
                  [](sim::Board& b) {
                      b.chip().bus().write(RCC_BDCR, 4, BDRST);
                      b.chip().bus().write(RCC_BDCR, 4, 0);
                      b.chip().bus().write(PWR_CR, 4, 0);
                  },
                  false}),
    velquarin_model_test::CaseName{});

}  // namespace
