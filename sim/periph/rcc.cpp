#include "sim/periph/rcc.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>

namespace sim {

namespace {

constexpr uint32_t CR = 0x00;
constexpr uint32_t CFGR = 0x04;
constexpr uint32_t CIR = 0x08;
constexpr uint32_t APB2RSTR = 0x0C;
constexpr uint32_t APB1RSTR = 0x10;
constexpr uint32_t AHBENR = 0x14;
constexpr uint32_t APB2ENR = 0x18;
constexpr uint32_t APB1ENR = 0x1C;
constexpr uint32_t BDCR = 0x20;
constexpr uint32_t CSR = 0x24;

constexpr uint32_t CR_HSION = 1u << 0;
constexpr uint32_t CR_HSIRDY = 1u << 1;
constexpr uint32_t CR_HSEON = 1u << 16;
constexpr uint32_t CR_HSERDY = 1u << 17;
constexpr uint32_t CR_PLLON = 1u << 24;
constexpr uint32_t CR_PLLRDY = 1u << 25;

constexpr uint32_t CFGR_SW = 3u << 0;
constexpr uint32_t CFGR_SWS_SHIFT = 2;
constexpr uint32_t CFGR_SWS = 3u << CFGR_SWS_SHIFT;
constexpr uint32_t CFGR_HPRE_SHIFT = 4;
constexpr uint32_t CFGR_PPRE1_SHIFT = 8;
constexpr uint32_t CFGR_PPRE2_SHIFT = 11;
constexpr uint32_t CFGR_PLLSRC = 1u << 16;
constexpr uint32_t CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t CFGR_PLLMUL_SHIFT = 18;
constexpr uint32_t CFGR_PLL_CONFIG = CFGR_PLLSRC | CFGR_PLLXTPRE | (0xFu << CFGR_PLLMUL_SHIFT);

constexpr uint32_t SW_HSI = 0;
constexpr uint32_t SW_HSE = 1;
constexpr uint32_t SW_PLL = 2;

// Factory HSI calibration byte; any value in the usual range serves.
constexpr uint32_t kHsiCal = 0x5C;

// The enable and reset bits are the blocks' clock gates, one field per block
// of the chip's table, named after the block (TIM3EN, USART2RST; GPIOAEN is
// the manual's IOPAEN). The fields keep pointers to their names, so the names
// are made once for the whole program; boards built at the same time on
// several threads (the console's model runs) share them unchanged.
const char* gateName(const stm32f103::Block& block, const char* suffix)
{
    static const std::deque<std::string> names = [] {
        std::deque<std::string> all;
        for (const stm32f103::Block& gated : stm32f103::blocks()) {
            if (gated.gate) {
                all.push_back(std::string(gated.name) + "EN");
                all.push_back(std::string(gated.name) + "RST");
            }
        }
        return all;
    }();
    return std::find(names.begin(), names.end(), std::string(block.name) + suffix)->c_str();
}

std::vector<FieldSpec> gateFields(stm32f103::Bus bus, const char* suffix)
{
    std::vector<FieldSpec> fields;
    for (const stm32f103::Block& block : stm32f103::blocks()) {
        if (block.gate && block.gate->bus == bus) {
            fields.push_back({gateName(block, suffix), block.gate->bit, 1, Access::ReadWrite});
        }
    }
    return fields;
}

// SRAMEN and FLITFEN keep their clocks on in Sleep mode; the board has no Sleep mode.
std::vector<FieldSpec> ahbEnableFields()
{
    std::vector<FieldSpec> fields = gateFields(stm32f103::Bus::Ahb, "EN");
    fields.push_back({"SRAMEN", 2, 1, Access::ReadWrite, 1});
    fields.push_back({"FLITFEN", 4, 1, Access::ReadWrite, 1});
    return fields;
}

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CR, "CR",
         {{"HSION", 0, 1, A::ReadWrite, 1},
          {"HSIRDY", 1, 1, A::ReadOnly, 1},
          {"HSITRIM", 3, 5, A::Unmodelled, 16},
          {"HSICAL", 8, 8, A::ReadOnly, kHsiCal},
          {"HSEON", 16, 1, A::ReadWrite},
          {"HSERDY", 17, 1, A::ReadOnly},
          {"HSEBYP", 18, 1, A::Unmodelled},
          {"CSSON", 19, 1, A::Unmodelled},
          {"PLLON", 24, 1, A::ReadWrite},
          {"PLLRDY", 25, 1, A::ReadOnly}}},
        {CFGR, "CFGR",
         {{"SW", 0, 2, A::ReadWrite},
          {"SWS", 2, 2, A::ReadOnly},
          {"HPRE", 4, 4, A::ReadWrite},
          {"PPRE1", 8, 3, A::ReadWrite},
          {"PPRE2", 11, 3, A::ReadWrite},
          {"ADCPRE", 14, 2, A::Unmodelled},
          {"PLLSRC", 16, 1, A::ReadWrite},
          {"PLLXTPRE", 17, 1, A::ReadWrite},
          {"PLLMUL", 18, 4, A::ReadWrite},
          {"USBPRE", 22, 1, A::Unmodelled},
          {"MCO", 24, 3, A::Unmodelled}}},
        {CIR, "CIR",
         {{"LSIRDYF", 0, 1, A::ReadOnly},
          {"LSERDYF", 1, 1, A::ReadOnly},
          {"HSIRDYF", 2, 1, A::ReadOnly},
          {"HSERDYF", 3, 1, A::ReadOnly},
          {"PLLRDYF", 4, 1, A::ReadOnly},
          {"CSSF", 7, 1, A::ReadOnly},
          {"RDYIE", 8, 5, A::Unmodelled},
          {"RDYC", 16, 5, A::WriteOnly},
          {"CSSC", 23, 1, A::WriteOnly}}},
        {APB2RSTR, "APB2RSTR", gateFields(stm32f103::Bus::Apb2, "RST")},
        {APB1RSTR, "APB1RSTR", gateFields(stm32f103::Bus::Apb1, "RST")},
        {AHBENR, "AHBENR", ahbEnableFields()},
        {APB2ENR, "APB2ENR", gateFields(stm32f103::Bus::Apb2, "EN")},
        {APB1ENR, "APB1ENR", gateFields(stm32f103::Bus::Apb1, "EN")},
        {BDCR, "BDCR", {{"LSE_RTC", 0, 17, A::Unmodelled}}},
        {CSR, "CSR",
         {{"LSION", 0, 1, A::Unmodelled},
          {"LSIRDY", 1, 1, A::ReadOnly},
          {"RMVF", 24, 1, A::Unmodelled},
          {"PINRSTF", 26, 1, A::ReadOnly, 1},
          {"PORRSTF", 27, 1, A::ReadOnly, 1},
          {"SFTRSTF", 28, 1, A::ReadOnly},
          {"IWDGRSTF", 29, 1, A::ReadOnly},
          {"WWDGRSTF", 30, 1, A::ReadOnly},
          {"LPWRRSTF", 31, 1, A::ReadOnly}}},
    };
}

// AHB prescaler: 0xxx undivided, then /2, /4, /8, /16, /64, /128, /256, /512.
unsigned ahbShift(uint32_t hpre)
{
    static const unsigned shifts[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    return (hpre & 0x8) != 0 ? shifts[hpre & 0x7] : 0;
}

// APB prescalers: 0xx undivided, then /2, /4, /8, /16.
unsigned apbShift(uint32_t ppre) { return (ppre & 0x4) != 0 ? (ppre & 0x3) + 1 : 0; }

}  // namespace

Rcc::Rcc(ModelContext& context, Settings settings)
    : Peripheral("RCC", layout(), context),
      settings_(settings),
      hseTimer_(context.scheduler, [this] { hseReady(); }),
      pllTimer_(context.scheduler, [this] { pllLocked(); })
{
}

void Rcc::reset()
{
    Peripheral::reset();
    hseTimer_.cancel();
    pllTimer_.cancel();
    clockChanged();
}

uint64_t Rcc::pllHz() const
{
    const uint32_t cfgr = regs_.get(CFGR);
    uint64_t in = kHsiHz / 2;
    if ((cfgr & CFGR_PLLSRC) != 0) {
        in = (cfgr & CFGR_PLLXTPRE) != 0 ? kHseHz / 2 : kHseHz;
    }
    uint64_t multiplier = ((cfgr >> CFGR_PLLMUL_SHIFT) & 0xF) + 2;
    if (multiplier > 16) {
        multiplier = 16;  // 1111 multiplies by 16 as 1110 does
    }
    return in * multiplier;
}

uint64_t Rcc::sysclkHz() const
{
    switch ((regs_.get(CFGR) & CFGR_SWS) >> CFGR_SWS_SHIFT) {
    case SW_HSE: return kHseHz;
    case SW_PLL: return pllHz();
    default: return kHsiHz;
    }
}

uint64_t Rcc::hclkHz() const { return sysclkHz() >> ahbShift((regs_.get(CFGR) >> CFGR_HPRE_SHIFT) & 0xF); }
uint64_t Rcc::pclk1Hz() const { return hclkHz() >> apbShift((regs_.get(CFGR) >> CFGR_PPRE1_SHIFT) & 0x7); }
uint64_t Rcc::pclk2Hz() const { return hclkHz() >> apbShift((regs_.get(CFGR) >> CFGR_PPRE2_SHIFT) & 0x7); }

uint64_t Rcc::apb1TimerHz() const
{
    const bool divided = apbShift((regs_.get(CFGR) >> CFGR_PPRE1_SHIFT) & 0x7) != 0;
    return divided ? 2 * pclk1Hz() : pclk1Hz();
}

bool Rcc::clockEnabled(Bus bus, unsigned bit) const
{
    switch (bus) {
    case Bus::Ahb: return regs_.test(AHBENR, 1u << bit);
    case Bus::Apb1: return regs_.test(APB1ENR, 1u << bit);
    case Bus::Apb2: break;
    }
    return regs_.test(APB2ENR, 1u << bit);
}

bool Rcc::heldInReset(Bus bus, unsigned bit) const
{
    switch (bus) {
    case Bus::Ahb: return false;
    case Bus::Apb1: return regs_.test(APB1RSTR, 1u << bit);
    case Bus::Apb2: break;
    }
    return regs_.test(APB2RSTR, 1u << bit);
}

void Rcc::onPeripheralReset(Bus bus, unsigned bit, std::function<void()> resetPeripheral)
{
    resetLines_.push_back(ResetLine{bus, bit, std::move(resetPeripheral)});
}

void Rcc::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    switch (offset) {
    case CR: writeCr(value, laneMask); break;
    case CFGR: writeCfgr(value, laneMask); break;
    case CIR: writeCir(regs_.write(CIR, value, laneMask).written); break;
    case APB1RSTR: writeResetRegister(Bus::Apb1, offset, value, laneMask); break;
    case APB2RSTR: writeResetRegister(Bus::Apb2, offset, value, laneMask); break;
    default: regs_.write(offset, value, laneMask); break;
    }
}

bool Rcc::pllUsesHse() const { return regs_.test(CFGR, CFGR_PLLSRC); }

// The manual forbids switching off an oscillator or the PLL that drives
// SYSCLK (directly or through the PLL); the hardware keeps it running.
void Rcc::writeCr(uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(CR, value, laneMask);
    const uint32_t sws = (regs_.get(CFGR) & CFGR_SWS) >> CFGR_SWS_SHIFT;
    const uint32_t turnedOff = w.before & ~w.after;
    const uint32_t turnedOn = w.after & ~w.before;

    if ((turnedOff & CR_HSION) != 0 && sws == SW_HSI) {
        regs_.assign(CR, CR_HSION, true);
        guestError("HSION", "HSION cleared while HSI drives SYSCLK; kept on");
    }
    if ((turnedOff & CR_HSEON) != 0) {
        if (sws == SW_HSE || (sws == SW_PLL && pllUsesHse())) {
            regs_.assign(CR, CR_HSEON, true);
            guestError("HSEON", "HSEON cleared while HSE drives SYSCLK; kept on");
        } else {
            hseTimer_.cancel();
            regs_.assign(CR, CR_HSERDY, false);
        }
    }
    if ((turnedOff & CR_PLLON) != 0) {
        if (sws == SW_PLL) {
            regs_.assign(CR, CR_PLLON, true);
            guestError("PLLON", "PLLON cleared while the PLL drives SYSCLK; kept on");
        } else {
            pllTimer_.cancel();
            regs_.assign(CR, CR_PLLRDY, false);
        }
    }
    if ((turnedOn & CR_HSEON) != 0 && !settings_.hseDead) {
        hseTimer_.scheduleIn(settings_.hseStartup);
    }
    if ((turnedOn & CR_PLLON) != 0) {
        startPllLock();
    }
}

void Rcc::startPllLock()
{
    if (!pllUsesHse() || regs_.test(CR, CR_HSERDY)) {
        pllTimer_.scheduleIn(settings_.pllLock);
    }
}

void Rcc::hseReady()
{
    regs_.assign(CR, CR_HSERDY, true);
    if (regs_.test(CR, CR_PLLON) && pllUsesHse() && !pllTimer_.pending() && !regs_.test(CR, CR_PLLRDY)) {
        startPllLock();
    }
    updateSystemClock();
}

void Rcc::pllLocked()
{
    regs_.assign(CR, CR_PLLRDY, true);
    updateSystemClock();
}

void Rcc::writeCfgr(uint32_t value, uint32_t laneMask)
{
    const uint32_t before = regs_.get(CFGR);
    const RegisterFile::WriteResult w = regs_.write(CFGR, value, laneMask);
    uint32_t after = w.after;
    // PLLSRC, PLLXTPRE and PLLMUL can only be written while the PLL is off.
    if (((before ^ after) & CFGR_PLL_CONFIG) != 0 && regs_.test(CR, CR_PLLON)) {
        after = (after & ~CFGR_PLL_CONFIG) | (before & CFGR_PLL_CONFIG);
        guestError("PLLCFG", "PLL configuration written while PLLON = 1; ignored");
    }
    if ((after & CFGR_SW) == 3) {
        after = (after & ~CFGR_SW) | (before & CFGR_SW);
        guestError("SW", "SW = 11 is not allowed; ignored");
    }
    regs_.set(CFGR, after);
    updateSystemClock();
    if (((before ^ after) & ~(CFGR_SW | CFGR_SWS)) != 0) {
        clockChanged();
    }
}

void Rcc::writeCir(uint32_t written)
{
    // The ready-flag clear bits (RDYC, CSSC) clear their flags; the flags are
    // only ever set with their interrupt enables, which are not modelled.
    const uint32_t clears = ((written >> 16) & 0x1F) | ((written >> 16) & 0x80);
    regs_.set(CIR, regs_.get(CIR) & ~clears);
}

void Rcc::writeResetRegister(Bus bus, uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    const uint32_t asserted = w.after & ~w.before;
    for (const ResetLine& line : resetLines_) {
        if (line.bus == bus && (asserted & (1u << line.bit)) != 0) {
            line.resetPeripheral();
        }
    }
}

bool Rcc::sourceReady(uint32_t sw) const
{
    switch (sw) {
    case SW_HSE: return regs_.test(CR, CR_HSERDY);
    case SW_PLL: return regs_.test(CR, CR_PLLRDY);
    default: return regs_.test(CR, CR_HSIRDY);
    }
}

// SWS follows SW once the requested source is ready.
void Rcc::updateSystemClock()
{
    const uint32_t cfgr = regs_.get(CFGR);
    const uint32_t sw = cfgr & CFGR_SW;
    const uint32_t sws = (cfgr & CFGR_SWS) >> CFGR_SWS_SHIFT;
    if (sw != sws && sourceReady(sw)) {
        regs_.set(CFGR, (cfgr & ~CFGR_SWS) | (sw << CFGR_SWS_SHIFT));
        clockChanged();
    }
}

void Rcc::clockChanged()
{
    for (const std::function<void()>& listener : clockListeners_) {
        listener();
    }
}

}  // namespace sim
