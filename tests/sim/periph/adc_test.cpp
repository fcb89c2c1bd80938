// ADC1 driven through its registers on a board without firmware: the
// conversion time from each sample time and ADCCLK prescaler, the codes and
// their alignment, EOC and how it clears, the scan order and its DMA
// requests, the injected group with its offsets and JEOC, the ways a
// conversion starts (or does not), calibration, the internal channels, the
// analog watchdog and the interrupt line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/periph/adc.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using velquarin_model_test::advanceUntil;

constexpr uint32_t SR = 0x00;
constexpr uint32_t CR1 = 0x04;
constexpr uint32_t CR2 = 0x08;
constexpr uint32_t SMPR1 = 0x0C;
constexpr uint32_t SMPR2 = 0x10;
uint32_t jofr(unsigned n) { return 0x14 + 4 * (n - 1); }
constexpr uint32_t HTR = 0x24;
constexpr uint32_t LTR = 0x28;
constexpr uint32_t SQR1 = 0x2C;
constexpr uint32_t SQR3 = 0x34;
constexpr uint32_t JSQR = 0x38;
uint32_t jdr(unsigned n) { return 0x3C + 4 * (n - 1); }
constexpr uint32_t DR = 0x4C;

constexpr uint32_t AWD = 1u << 0;
constexpr uint32_t EOC = 1u << 1;
constexpr uint32_t JEOC = 1u << 2;
constexpr uint32_t JSTRT = 1u << 3;
constexpr uint32_t STRT = 1u << 4;

constexpr uint32_t EOCIE = 1u << 5;
constexpr uint32_t AWDIE = 1u << 6;
constexpr uint32_t SCAN = 1u << 8;
constexpr uint32_t AWDSGL = 1u << 9;
constexpr uint32_t AWDEN = 1u << 23;
uint32_t awdch(unsigned channel) { return channel; }

constexpr uint32_t ADON = 1u << 0;
constexpr uint32_t CONT = 1u << 1;
constexpr uint32_t CAL = 1u << 2;
constexpr uint32_t RSTCAL = 1u << 3;
constexpr uint32_t DMA = 1u << 8;
constexpr uint32_t ALIGN = 1u << 11;
constexpr uint32_t JEXTSEL_JSWSTART = 7u << 12;
constexpr uint32_t JEXTTRIG = 1u << 15;
constexpr uint32_t EXTSEL_SWSTART = 7u << 17;
constexpr uint32_t EXTTRIG = 1u << 20;
constexpr uint32_t JSWSTART = 1u << 21;
constexpr uint32_t SWSTART = 1u << 22;
constexpr uint32_t TSVREFE = 1u << 23;
constexpr uint32_t kSoftwareTriggers = EXTTRIG | EXTSEL_SWSTART | JEXTTRIG | JEXTSEL_JSWSTART;

// RCC: CFGR's ADCPRE, the ADC1 and DMA1 enables.
constexpr uint32_t RCC_CFGR = 0x04;
constexpr uint32_t RCC_AHBENR = 0x14;
constexpr uint32_t RCC_APB2ENR = 0x18;

// DMA1 channel 1, ADC1's.
constexpr uint32_t DMA_ISR = 0x00;
constexpr uint32_t DMA_CCR1 = 0x08;
constexpr uint32_t DMA_CNDTR1 = 0x0C;
constexpr uint32_t DMA_CPAR1 = 0x10;
constexpr uint32_t DMA_CMAR1 = 0x14;
constexpr uint32_t kAdc1Dr = 0x4001244C;
constexpr uint32_t kBuffer = 0x20001000;

// ADCCLK from PCLK2 = HSI = 8 MHz: 4, 2, 1.33 or 1 MHz.
constexpr uint64_t kAdcCycleNsByPrescaler[4] = {250, 500, 750, 1000};

class AdcRig {
public:
    AdcRig()
    {
        rcc().busWrite(RCC_APB2ENR, 4, rcc().busRead(RCC_APB2ENR, 4) | (1u << 9) | (1u << 2) | (1u << 3));
        rcc().busWrite(RCC_AHBENR, 4, rcc().busRead(RCC_AHBENR, 4) | 1u);
    }
    sim::Board& board() { return board_; }
    sim::Peripheral& rcc() { return board_.rcc(); }
    sim::Adc& adc() { return board_.adc1(); }
    Time now() { return board_.scheduler().now(); }
    void runFor(Time duration) { board_.scheduler().runUntil(now() + duration); }
    uint32_t read(uint32_t offset) { return adc().busRead(offset, 4); }
    void write(uint32_t offset, uint32_t value) { adc().busWrite(offset, 4, value); }
    void setBits(uint32_t offset, uint32_t bits) { write(offset, adc().peek(offset) | bits); }

    void setPrescaler(unsigned adcpre)
    {
        rcc().busWrite(RCC_CFGR, 4, (rcc().busRead(RCC_CFGR, 4) & ~(3u << 14)) | (adcpre << 14));
    }
    void hold(const char* pin, double volts)
    {
        ASSERT_TRUE(board_.setPinVoltage(sim::parsePinName(pin).value(), volts).isOk()) << pin;
    }
    // ADON, tSTAB, the software triggers selected.
    void powerUp(uint32_t control = 0)
    {
        write(CR2, ADON);
        runFor(sim::Adc::kStabilisation);
        write(CR2, ADON | kSoftwareTriggers | control);
    }
    void startRegular() { setBits(CR2, SWSTART); }
    std::optional<Time> waitFor(uint32_t offset, uint32_t bits, bool set = true,
                                Time limit = sim::fromMilliseconds(1))
    {
        return advanceUntil(board_.scheduler(), now() + limit,
                            [&] { return ((adc().peek(offset) & bits) == bits) == set; });
    }
    // One conversion of `channel` as SQ1, polled; DR's value.
    uint32_t convert(unsigned channel)
    {
        write(SQR3, channel);
        startRegular();
        EXPECT_TRUE(waitFor(SR, EOC)) << "channel " << channel;
        return read(DR);
    }

private:
    sim::Board board_;
};

// ---------------------------------------------------------------------------
// Conversion time: sample time + 12.5 ADCCLK cycles

struct TimingCase {
    const char* name;
    unsigned adcpre;
    unsigned channel;
    unsigned smp;
    uint64_t cyclesTimesTwo;  // sample time + 12.5, doubled
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class AdcConversionTime : public ::testing::TestWithParam<TimingCase> {};

TEST_P(AdcConversionTime, EocRisesAfterTheSampleTimeAndTwelveAndAHalfCycles)
{
    const TimingCase& c = GetParam();
    AdcRig rig;
    rig.setPrescaler(c.adcpre);
    rig.powerUp();
    rig.write(c.channel < 10 ? SMPR2 : SMPR1, c.smp << (3 * (c.channel < 10 ? c.channel : c.channel - 10)));
    rig.write(SQR3, c.channel);
    const Time start = rig.now();
    rig.startRegular();
    EXPECT_EQ(rig.read(SR) & (STRT | EOC), STRT);
    const std::optional<Time> done = rig.waitFor(SR, EOC);
    ASSERT_TRUE(done);
    EXPECT_EQ(sim::toNanoseconds(*done - start), c.cyclesTimesTwo * kAdcCycleNsByPrescaler[c.adcpre] / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdcConversionTime,
    ::testing::Values(TimingCase{"Sample1_5AtPclk2Div2", 0, 0, 0, 28}, TimingCase{"Sample7_5AtDiv4", 1, 3, 1, 40},
                      TimingCase{"Sample13_5AtDiv6", 2, 9, 2, 52}, TimingCase{"Sample28_5AtDiv8", 3, 5, 3, 82},
                      TimingCase{"Sample41_5InSmpr1AtDiv2", 0, 17, 4, 108},
                      TimingCase{"Sample55_5AtDiv4", 1, 1, 5, 136},
                      TimingCase{"Sample71_5InSmpr1AtDiv6", 2, 16, 6, 168},
                      TimingCase{"Sample239_5AtDiv8", 3, 7, 7, 504}),
    velquarin_model_test::CaseName{});

// A start before tSTAB has passed waits for it.
TEST(AdcPowerUp, AConversionStartedAtOnceWaitsForTheStabilisationTime)
{
    AdcRig rig;
    rig.write(CR2, ADON);
    const Time start = rig.now();
    rig.write(CR2, ADON | EXTTRIG | EXTSEL_SWSTART | SWSTART);
    const std::optional<Time> done = rig.waitFor(SR, EOC);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done - start, sim::Adc::kStabilisation + rig.adc().conversionTime(0));
}

// ---------------------------------------------------------------------------
// Codes and alignment

struct CodeCase {
    const char* name;
    double volts;
    uint32_t control;  // ALIGN or not
    uint32_t dr;
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class AdcCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(AdcCode, DrHoldsTheRoundedCodeAlignedAsAsked)
{
    const CodeCase& c = GetParam();
    AdcRig rig;
    rig.hold("PB1", c.volts);
    rig.powerUp(c.control);
    EXPECT_EQ(rig.convert(9), c.dr);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcCode,
                         ::testing::Values(CodeCase{"Ground", 0.0, 0, 0}, CodeCase{"HalfRoundsUp", 1.65, 0, 2048},
                                           CodeCase{"OneVolt", 1.0, 0, 1241}, CodeCase{"Supply", 3.3, 0, 4095},
                                           CodeCase{"HalfLeftAligned", 1.65, ALIGN, 2048u << 4},
                                           CodeCase{"SupplyLeftAligned", 3.3, ALIGN, 0xFFF0}),
                         velquarin_model_test::CaseName{});

// ---------------------------------------------------------------------------
// EOC clearing

struct ClearCase {
    const char* name;
    bool readDr;
    std::optional<uint32_t> srWrite;
    bool eocAfter;
};

void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

class AdcEocClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(AdcEocClear, EocEndsOnADrReadOrAWrittenZero)
{
    const ClearCase& c = GetParam();
    AdcRig rig;
    rig.powerUp();
    rig.startRegular();
    ASSERT_TRUE(rig.waitFor(SR, EOC));
    if (c.readDr) {
        rig.read(DR);
    }
    if (c.srWrite) {
        rig.write(SR, *c.srWrite);
    }
    EXPECT_EQ((rig.read(SR) & EOC) != 0, c.eocAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcEocClear,
                         ::testing::Values(ClearCase{"DrRead", true, std::nullopt, false},
                                           ClearCase{"ZeroWritten", false, ~EOC, false},
                                           ClearCase{"OneWrittenLeavesIt", false, 0xFFFFFFFF, true},
                                           ClearCase{"SrReadAloneLeavesIt", false, std::nullopt, true}),
                         velquarin_model_test::CaseName{});

// A debugger's look at DR leaves EOC up.
TEST(AdcEocClear, ADebuggerReadOfDrLeavesEoc)
{
    AdcRig rig;
    rig.powerUp();
    rig.startRegular();
    ASSERT_TRUE(rig.waitFor(SR, EOC));
    rig.adc().debuggerRead(DR);
    EXPECT_NE(rig.read(SR) & EOC, 0u);
}

// ---------------------------------------------------------------------------
// The regular sequence

// SQ1..SQ3 = 5, 2, 8 with SCAN: three EOCs, DR in that order, one channel
// per conversion time apart; without SCAN only SQ1.
TEST(AdcScan, ConvertsTheSequenceInRankOrder)
{
    AdcRig rig;
    rig.hold("PA5", 0.5);
    rig.hold("PA2", 1.5);
    rig.hold("PB0", 2.5);
    rig.powerUp();
    rig.write(CR1, SCAN);
    rig.write(SQR1, 2u << 20);
    rig.write(SQR3, 5u | (2u << 5) | (8u << 10));
    rig.startRegular();
    std::vector<uint32_t> codes;
    while (rig.waitFor(SR, EOC)) {
        codes.push_back(rig.read(DR));
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{620, 1861, 3102}));
}

TEST(AdcScan, WithoutScanOnlySq1IsConverted)
{
    AdcRig rig;
    rig.hold("PA5", 0.5);
    rig.hold("PA2", 1.5);
    rig.powerUp();
    rig.write(SQR1, 2u << 20);
    rig.write(SQR3, 5u | (2u << 5));
    rig.startRegular();
    std::vector<uint32_t> codes;
    while (rig.waitFor(SR, EOC)) {
        codes.push_back(rig.read(DR));
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{620}));
}

// CONT starts the sequence over: a fresh EOC one conversion time later.
TEST(AdcScan, ContinuousModeConvertsAgainAndAgain)
{
    AdcRig rig;
    rig.powerUp(CONT);
    rig.startRegular();
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(rig.waitFor(SR, EOC)) << i;
        rig.read(DR);
    }
}

// Each EOC asks DMA1 channel 1 for a transfer; its DR read clears EOC.
TEST(AdcScan, DmaMovesEachResultIntoMemory)
{
    AdcRig rig;
    rig.hold("PA0", 3.3);
    rig.hold("PA1", 1.65);
    sim::Peripheral& dma = *rig.board().modelOf("DMA1");
    dma.busWrite(DMA_CPAR1, 4, kAdc1Dr);
    dma.busWrite(DMA_CMAR1, 4, kBuffer);
    dma.busWrite(DMA_CNDTR1, 4, 4);
    dma.busWrite(DMA_CCR1, 4, (1u << 8) | (1u << 10) | (1u << 7) | 1u);  // 16 bits each side, MINC, EN
    rig.powerUp(DMA | TSVREFE);
    rig.write(CR1, SCAN);
    rig.write(SQR1, 3u << 20);
    rig.write(SQR3, 0u | (1u << 5) | (16u << 10) | (17u << 15));
    rig.startRegular();
    ASSERT_TRUE(advanceUntil(rig.board().scheduler(), rig.now() + sim::fromMilliseconds(1),
                             [&] { return (dma.peek(DMA_ISR) & 2u) != 0; }));
    EXPECT_EQ(rig.board().readBytes(kBuffer, 8),
              (std::vector<uint8_t>{0xFF, 0x0F, 0x00, 0x08, 0xEF, 0x06, 0xD1, 0x05}));  // 4095 2048 1775 1489
    EXPECT_EQ(rig.read(SR) & EOC, 0u);
}

// ---------------------------------------------------------------------------
// The injected group

struct InjectedCase {
    const char* name;
    uint32_t control;  // ALIGN or not
    uint32_t offset1;
    uint32_t jdr1;
};

void PrintTo(const InjectedCase& c, std::ostream* out) { *out << c.name; }

class AdcInjected : public ::testing::TestWithParam<InjectedCase> {};

// JL = 1 converts JSQ3 then JSQ4 into JDR1 and JDR2, each less its JOFRx;
// JEOC once both are done, EOC not at all.
TEST_P(AdcInjected, JdrHoldsTheCodeLessItsOffset)
{
    const InjectedCase& c = GetParam();
    AdcRig rig;
    rig.hold("PA3", 1.65);  // 2048
    rig.hold("PA4", 0.5);   // 620
    rig.powerUp(c.control);
    rig.write(CR1, SCAN);
    rig.write(JSQR, (1u << 20) | (3u << 10) | (4u << 15));
    rig.write(jofr(1), c.offset1);
    rig.write(jofr(2), 20);
    rig.setBits(CR2, JSWSTART);
    EXPECT_EQ(rig.read(SR) & (JSTRT | JEOC), JSTRT);
    ASSERT_TRUE(rig.waitFor(SR, JEOC));
    EXPECT_EQ(rig.read(jdr(1)), c.jdr1);
    EXPECT_EQ(rig.read(jdr(2)), (c.control & ALIGN) != 0 ? 600u << 3 : 600u);
    EXPECT_EQ(rig.read(SR) & EOC, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcInjected,
                         ::testing::Values(InjectedCase{"RightAligned", 0, 48, 2000},
                                           InjectedCase{"RightAlignedNegativeSignExtended", 0, 2100, 0xFFCC},
                                           InjectedCase{"LeftAligned", ALIGN, 48, 2000u << 3},
                                           InjectedCase{"LeftAlignedNegative", ALIGN, 2100, 0xFE60}),
                         velquarin_model_test::CaseName{});

// An injected start during a regular conversion goes first; the regular
// conversion is made again after it.
TEST(AdcInjectedFirst, AnInjectedStartCutsARegularConversionShort)
{
    AdcRig rig;
    rig.hold("PA1", 1.0);
    rig.powerUp();
    rig.write(SQR3, 1);
    rig.startRegular();
    rig.runFor(rig.adc().conversionTime(1) / 2);
    rig.setBits(CR2, JSWSTART);
    const Time injectedStart = rig.now();
    const std::optional<Time> injected = rig.waitFor(SR, JEOC);
    ASSERT_TRUE(injected);
    EXPECT_EQ(*injected - injectedStart, rig.adc().conversionTime(0));
    EXPECT_EQ(rig.read(SR) & EOC, 0u);
    const std::optional<Time> regular = rig.waitFor(SR, EOC);
    ASSERT_TRUE(regular);
    EXPECT_EQ(*regular - *injected, rig.adc().conversionTime(1));
    EXPECT_EQ(rig.read(DR), 1241u);
}

// ---------------------------------------------------------------------------
// What starts a conversion

struct StartCase {
    const char* name;
    std::vector<uint32_t> cr2Writes;  // after ADON and tSTAB
    bool converts;
    uint32_t cr2After;                // the trigger bits left
    size_t guestErrors;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class AdcStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(AdcStart, StartsOnlyOnTheTriggersTheManualNames)
{
    const StartCase& c = GetParam();
    AdcRig rig;
    rig.write(CR2, ADON);
    rig.runFor(sim::Adc::kStabilisation);
    for (const uint32_t value : c.cr2Writes) {
        rig.write(CR2, value);
    }
    EXPECT_EQ(rig.waitFor(SR, EOC).has_value(), c.converts);
    EXPECT_EQ(rig.read(CR2) & (SWSTART | JSWSTART), c.cr2After);
    EXPECT_EQ(rig.board().diagnostics().count(sim::Diagnostics::Kind::GuestError), c.guestErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdcStart,
    ::testing::Values(StartCase{"AdonWrittenAgain", {ADON}, true, 0, 0},
                      StartCase{"AdonWithAnotherBitChanged", {ADON | CONT}, false, 0, 0},
                      StartCase{"SwstartWithSoftwareTrigger", {ADON | EXTTRIG | EXTSEL_SWSTART | SWSTART}, true, 0, 0},
                      StartCase{"SwstartWithoutExttrigStaysSet", {ADON | EXTSEL_SWSTART | SWSTART}, false, SWSTART, 1},
                      StartCase{"SwstartWithATimerSelectedStaysSet", {ADON | EXTTRIG | SWSTART}, false, SWSTART, 1},
                      StartCase{"ConversionsNeedAdon", {EXTTRIG | EXTSEL_SWSTART | SWSTART}, false, SWSTART, 1}),
    velquarin_model_test::CaseName{});

// ---------------------------------------------------------------------------
// Calibration

struct CalibrationCase {
    const char* name;
    uint32_t bit;
    unsigned cycles;
};

void PrintTo(const CalibrationCase& c, std::ostream* out) { *out << c.name; }

class AdcCalibration : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(AdcCalibration, HardwareClearsTheBitAfterItsTime)
{
    const CalibrationCase& c = GetParam();
    AdcRig rig;
    rig.setPrescaler(1);
    rig.powerUp();
    const Time start = rig.now();
    rig.setBits(CR2, c.bit);
    const std::optional<Time> cleared = rig.waitFor(CR2, c.bit, false);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(sim::toNanoseconds(*cleared - start), c.cycles * kAdcCycleNsByPrescaler[1]);
    EXPECT_EQ(rig.read(DR), sim::Adc::kCalibrationCode);
    EXPECT_EQ(rig.read(SR) & EOC, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcCalibration,
                         ::testing::Values(CalibrationCase{"ResetCalibration", RSTCAL, 1},
                                           CalibrationCase{"Calibration", CAL, 83}),
                         velquarin_model_test::CaseName{});

// ---------------------------------------------------------------------------
// The internal channels and the board's inputs

struct InputCase {
    const char* name;
    unsigned channel;
    uint32_t control;
    int temperature;
    uint32_t code;
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class AdcInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(AdcInput, ConvertsWhatTheChannelCarries)
{
    const InputCase& c = GetParam();
    AdcRig rig;
    rig.adc().setTemperature(c.temperature);
    ASSERT_TRUE(rig.board().setPinLevel(sim::parsePinName("PA6").value(), true).isOk());
    rig.powerUp(c.control);
    EXPECT_EQ(rig.convert(c.channel), c.code);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcInput,
                         ::testing::Values(InputCase{"SensorAt25C", 16, TSVREFE, 25, 1775},
                                           InputCase{"SensorAt35C", 16, TSVREFE, 35, 1721},
                                           InputCase{"Vrefint", 17, TSVREFE, 25, 1489},
                                           InputCase{"VrefintOffWithoutTsvrefe", 17, 0, 25, 0},
                                           InputCase{"PinDrivenHighWithNoVoltage", 6, 0, 25, 4095},
                                           InputCase{"PinLeftAlone", 7, 0, 25, 0},
                                           InputCase{"ChannelWithoutAPin", 12, 0, 25, 0}),
                         velquarin_model_test::CaseName{});

struct HoldCase {
    const char* name;
    const char* pin;
    double volts;
    bool accepted;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class AdcBoardInput : public ::testing::TestWithParam<HoldCase> {};

TEST_P(AdcBoardInput, OnlyAnalogInputsWithinTheSupplyAreHeld)
{
    const HoldCase& c = GetParam();
    sim::Board board;
    EXPECT_EQ(board.setPinVoltage(sim::parsePinName(c.pin).value(), c.volts).isOk(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, AdcBoardInput,
                         ::testing::Values(HoldCase{"Pa7", "PA7", 1.0, true}, HoldCase{"Pb1", "PB1", 3.3, true},
                                           HoldCase{"Pa8HasNoChannel", "PA8", 1.0, false},
                                           HoldCase{"AboveTheSupply", "PA0", 3.4, false},
                                           HoldCase{"Negative", "PA0", -0.1, false}),
                         velquarin_model_test::CaseName{});

// ---------------------------------------------------------------------------
// The analog watchdog and the interrupt line

struct WatchdogCase {
    const char* name;
    uint32_t cr1;
    uint32_t ltr;
    uint32_t htr;
    bool awd;
};

void PrintTo(const WatchdogCase& c, std::ostream* out) { *out << c.name; }

class AdcWatchdog : public ::testing::TestWithParam<WatchdogCase> {};

// PA2 at 1.65 V: code 2048, on channel 2.
TEST_P(AdcWatchdog, AwdRisesOutsideTheThresholdsOfTheWatchedChannels)
{
    const WatchdogCase& c = GetParam();
    AdcRig rig;
    rig.hold("PA2", 1.65);
    rig.write(LTR, c.ltr);
    rig.write(HTR, c.htr);
    rig.write(CR1, c.cr1 | AWDIE);
    rig.powerUp();
    rig.convert(2);
    EXPECT_EQ((rig.read(SR) & AWD) != 0, c.awd);
    EXPECT_EQ(rig.adc().interruptLines()[0]->level(), c.awd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdcWatchdog,
    ::testing::Values(WatchdogCase{"AboveHigh", AWDEN, 0, 2000, true}, WatchdogCase{"BelowLow", AWDEN, 2100, 4095, true},
                      WatchdogCase{"Inside", AWDEN, 2000, 2100, false}, WatchdogCase{"ResetThresholds", AWDEN, 0, 4095, false},
                      WatchdogCase{"Disabled", 0, 0, 2000, false},
                      WatchdogCase{"SingleChannelWatched", AWDEN | AWDSGL | awdch(2), 0, 2000, true},
                      WatchdogCase{"OtherChannelWatched", AWDEN | AWDSGL | awdch(3), 0, 2000, false}),
    velquarin_model_test::CaseName{});

// IRQ 18 follows EOC with EOCIE; the DR read drops it.
TEST(AdcInterrupt, EocWithEocieRaisesTheLineUntilDrIsRead)
{
    AdcRig rig;
    rig.write(CR1, EOCIE);
    rig.powerUp();
    sim::InterruptLine& line = *rig.adc().interruptLines()[0];
    EXPECT_FALSE(rig.adc().interruptMayRise(0));
    rig.startRegular();
    EXPECT_TRUE(rig.adc().interruptMayRise(0));
    ASSERT_TRUE(rig.waitFor(SR, EOC));
    EXPECT_TRUE(line.level());
    rig.read(DR);
    EXPECT_FALSE(line.level());
}

}  // namespace
