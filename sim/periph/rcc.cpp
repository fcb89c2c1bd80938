#include "sim/periph/rcc.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

using A = Access;

// Factory HSI calibration byte; any value in the usual range serves.
constexpr uint32_t kHsiCal = 0x5C;

constexpr Register CR{0x00, "CR"};
constexpr FieldSpec CR_HSION = CR.field("HSION", 0, 1, A::ReadWrite, 1);
constexpr FieldSpec CR_HSIRDY = CR.field("HSIRDY", 1, 1, A::ReadOnly, 1);
constexpr FieldSpec CR_HSEON = CR.field("HSEON", 16, 1, A::ReadWrite);
constexpr FieldSpec CR_HSERDY = CR.field("HSERDY", 17, 1, A::ReadOnly);
constexpr FieldSpec CR_PLLON = CR.field("PLLON", 24, 1, A::ReadWrite);
constexpr FieldSpec CR_PLLRDY = CR.field("PLLRDY", 25, 1, A::ReadOnly);

constexpr Register CFGR{0x04, "CFGR"};
constexpr FieldSpec CFGR_SW = CFGR.field("SW", 0, 2, A::ReadWrite);
constexpr FieldSpec CFGR_SWS = CFGR.field("SWS", 2, 2, A::ReadOnly);
constexpr FieldSpec CFGR_HPRE = CFGR.field("HPRE", 4, 4, A::ReadWrite);
constexpr FieldSpec CFGR_PPRE1 = CFGR.field("PPRE1", 8, 3, A::ReadWrite);
constexpr FieldSpec CFGR_PPRE2 = CFGR.field("PPRE2", 11, 3, A::ReadWrite);
// ADCCLK = PCLK2 / 2, 4, 6 or 8.
constexpr FieldSpec CFGR_ADCPRE = CFGR.field("ADCPRE", 14, 2, A::ReadWrite);
constexpr FieldSpec CFGR_PLLSRC = CFGR.field("PLLSRC", 16, 1, A::ReadWrite);
constexpr FieldSpec CFGR_PLLXTPRE = CFGR.field("PLLXTPRE", 17, 1, A::ReadWrite);
constexpr FieldSpec CFGR_PLLMUL = CFGR.field("PLLMUL", 18, 4, A::ReadWrite);
constexpr uint32_t kPllConfiguration = CFGR_PLLSRC.mask() | CFGR_PLLXTPRE.mask() | CFGR_PLLMUL.mask();

// The ready flags are only ever set with their interrupt enables, which are
// not modelled; RDYC and CSSC clear them.
constexpr Register CIR{0x08, "CIR"};
constexpr FieldSpec CIR_RDYF = CIR.field("RDYF", 0, 5, A::ReadOnly);  // LSIRDYF..PLLRDYF as one
constexpr FieldSpec CIR_CSSF = CIR.field("CSSF", 7, 1, A::ReadOnly);
constexpr FieldSpec CIR_RDYC = CIR.field("RDYC", 16, 5, A::WriteOnly);
constexpr FieldSpec CIR_CSSC = CIR.field("CSSC", 23, 1, A::WriteOnly);

constexpr Register APB2RSTR{0x0C, "APB2RSTR"};
constexpr Register APB1RSTR{0x10, "APB1RSTR"};
constexpr Register AHBENR{0x14, "AHBENR"};
constexpr Register APB2ENR{0x18, "APB2ENR"};
constexpr Register APB1ENR{0x1C, "APB1ENR"};
constexpr Register BDCR{0x20, "BDCR"};
constexpr FieldSpec BDCR_LSEON = BDCR.field("LSEON", 0, 1, A::ReadWrite);
constexpr FieldSpec BDCR_LSERDY = BDCR.field("LSERDY", 1, 1, A::ReadOnly);
constexpr FieldSpec BDCR_LSEBYP = BDCR.field("LSEBYP", 2, 1, A::ReadWrite);
constexpr FieldSpec BDCR_RTCSEL = BDCR.field("RTCSEL", 8, 2, A::ReadWrite);
constexpr FieldSpec BDCR_RTCEN = BDCR.field("RTCEN", 15, 1, A::ReadWrite);
constexpr FieldSpec BDCR_BDRST = BDCR.field("BDRST", 16, 1, A::ReadWrite);
// The bits the backup domain holds, which DBP protects (RM0008 §7.3.9).
constexpr uint32_t kBackupDomainBits = BDCR_LSEON.mask() | BDCR_LSEBYP.mask() | BDCR_RTCSEL.mask() | BDCR_RTCEN.mask();
// RTCSEL: no clock, the LSE, the LSI, HSE / 128.
constexpr uint32_t RTCSEL_LSE = 1;
constexpr uint32_t RTCSEL_LSI = 2;
constexpr uint32_t RTCSEL_HSE = 3;
constexpr Register CSR{0x24, "CSR"};
constexpr FieldSpec CSR_LSION = CSR.field("LSION", 0, 1, A::ReadWrite);
constexpr FieldSpec CSR_LSIRDY = CSR.field("LSIRDY", 1, 1, A::ReadOnly);
constexpr FieldSpec CSR_RMVF = CSR.field("RMVF", 24, 1, A::WriteOnly);
constexpr FieldSpec CSR_PINRSTF = CSR.field("PINRSTF", 26, 1, A::ReadOnly, 1);
constexpr FieldSpec CSR_PORRSTF = CSR.field("PORRSTF", 27, 1, A::ReadOnly, 1);
constexpr FieldSpec CSR_SFTRSTF = CSR.field("SFTRSTF", 28, 1, A::ReadOnly);
constexpr FieldSpec CSR_IWDGRSTF = CSR.field("IWDGRSTF", 29, 1, A::ReadOnly);
constexpr FieldSpec CSR_WWDGRSTF = CSR.field("WWDGRSTF", 30, 1, A::ReadOnly);
constexpr FieldSpec CSR_LPWRRSTF = CSR.field("LPWRRSTF", 31, 1, A::ReadOnly);
constexpr uint32_t kResetFlags = CSR_PINRSTF.mask() | CSR_PORRSTF.mask() | CSR_SFTRSTF.mask() |
                                 CSR_IWDGRSTF.mask() | CSR_WWDGRSTF.mask() | CSR_LPWRRSTF.mask();

// SW and SWS: the system clock source.
constexpr uint32_t SW_HSI = 0;
constexpr uint32_t SW_HSE = 1;
constexpr uint32_t SW_PLL = 2;
constexpr uint32_t SW_NOT_ALLOWED = 3;

// The enable and reset bits are the blocks' clock gates, one field per block
// of the chip's table, named after the block (TIM3EN, USART2RST; GPIOAEN is
// the manual's IOPAEN).
std::vector<FieldSpec> gateFields(const std::vector<Block>& blocks, const Register& reg, Bus bus, const char* suffix)
{
    std::vector<FieldSpec> fields;
    for (const Block& block : blocks) {
        if (block.gate && block.gate->bus == bus) {
            fields.push_back(reg.field(keptName(std::string(block.name) + suffix), block.gate->bit, 1, A::ReadWrite));
        }
    }
    return fields;
}

// SRAMEN and FLITFEN keep their clocks on in Sleep mode; the board has no Sleep mode.
std::vector<FieldSpec> ahbEnableFields(const std::vector<Block>& blocks)
{
    std::vector<FieldSpec> fields = gateFields(blocks, AHBENR, Bus::Ahb, "EN");
    fields.push_back(AHBENR.field("SRAMEN", 2, 1, A::ReadWrite, 1));
    fields.push_back(AHBENR.field("FLITFEN", 4, 1, A::ReadWrite, 1));
    return fields;
}

std::vector<RegisterSpec> layout(const std::vector<Block>& blocks)
{
    return {
        {CR,
         {CR_HSION,
          CR_HSIRDY,
          CR.unmodelled("HSITRIM", 3, 5, "the trim of the HSI frequency (it stays 8 MHz)", 16),
          CR.field("HSICAL", 8, 8, A::ReadOnly, kHsiCal),
          CR_HSEON,
          CR_HSERDY,
          CR.unmodelled("HSEBYP", 18, 1, "an external clock in place of the crystal"),
          CR.unmodelled("CSSON", 19, 1, "the clock security system (no NMI when the crystal fails)"),
          CR_PLLON,
          CR_PLLRDY}},
        {CFGR,
         {CFGR_SW,
          CFGR_SWS,
          CFGR_HPRE,
          CFGR_PPRE1,
          CFGR_PPRE2,
          CFGR_ADCPRE,
          CFGR_PLLSRC,
          CFGR_PLLXTPRE,
          CFGR_PLLMUL,
          // The USB prescaler feeds the clock of no modelled block: a plain
          // field, so that a common clock set-up runs without reports.
          CFGR.field("USBPRE", 22, 1, A::ReadWrite),
          CFGR.unmodelled("MCO", 24, 3, "the clock output on PA8")}},
        {CIR,
         {CIR.field("LSIRDYF", 0, 1, A::ReadOnly),
          CIR.field("LSERDYF", 1, 1, A::ReadOnly),
          CIR.field("HSIRDYF", 2, 1, A::ReadOnly),
          CIR.field("HSERDYF", 3, 1, A::ReadOnly),
          CIR.field("PLLRDYF", 4, 1, A::ReadOnly),
          CIR_CSSF,
          CIR.unmodelled("RDYIE", 8, 5, "interrupts when an oscillator or the PLL becomes ready"),
          CIR_RDYC,
          CIR_CSSC}},
        {APB2RSTR, gateFields(blocks, APB2RSTR, Bus::Apb2, "RST")},
        {APB1RSTR, gateFields(blocks, APB1RSTR, Bus::Apb1, "RST")},
        {AHBENR, ahbEnableFields(blocks)},
        {APB2ENR, gateFields(blocks, APB2ENR, Bus::Apb2, "EN")},
        {APB1ENR, gateFields(blocks, APB1ENR, Bus::Apb1, "EN")},
        {BDCR, {BDCR_LSEON, BDCR_LSERDY, BDCR_LSEBYP, BDCR_RTCSEL, BDCR_RTCEN, BDCR_BDRST}},
        {CSR,
         {CSR_LSION, CSR_LSIRDY, CSR_RMVF, CSR_PINRSTF, CSR_PORRSTF, CSR_SFTRSTF, CSR_IWDGRSTF, CSR_WWDGRSTF,
          CSR_LPWRRSTF}},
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

Rcc::Rcc(ModelContext& context, const Block& row, const std::vector<Block>& blocks, Settings settings)
    : Peripheral(row.name, layout(blocks), context),
      settings_(settings),
      hseTimer_(context.scheduler, [this] { hseReady(); }),
      pllTimer_(context.scheduler, [this] { pllLocked(); }),
      lsiTimer_(context.scheduler, [this] { lsiReadyNow(); }),
      lseTimer_(context.scheduler, [this] { lseReady(); })
{
}

void Rcc::reset()
{
    const uint32_t flags = regs_.get(CSR) & kResetFlags;
    const uint32_t backupDomain = regs_.get(BDCR);
    Peripheral::reset();
    regs_.set(CSR, (regs_.get(CSR) & ~kResetFlags) | flags);
    regs_.set(BDCR, backupDomain);
    hseTimer_.cancel();
    pllTimer_.cancel();
    lsiTimer_.cancel();
    lsiForced_ = false;
    notifyClockChange();
}

// The flags' reset values are those of the first power-up: PORRSTF and PINRSTF.
void Rcc::powerOnReset()
{
    regs_.set(CSR, regs_.get(CSR) & ~kResetFlags);
    regs_.set(BDCR, 0);
    lseTimer_.cancel();
    reset();
    regs_.set(CSR, regs_.get(CSR) | CSR_PORRSTF.mask() | CSR_PINRSTF.mask());
}

// Every internal reset source drives the NRST pin low through the reset
// circuit's pulse generator (RM0008 §7.1.2, Figure 4), so PINRSTF rises
// beside the source's own flag.
void Rcc::recordReset(ResetCause cause)
{
    switch (cause) {
    case ResetCause::PowerOn: return;  // powerOnReset() set them
    case ResetCause::Software: regs_.set(CSR, regs_.get(CSR) | CSR_SFTRSTF.mask() | CSR_PINRSTF.mask()); return;
    case ResetCause::IndependentWatchdog: break;
    }
    regs_.set(CSR, regs_.get(CSR) | CSR_IWDGRSTF.mask() | CSR_PINRSTF.mask());
}

// LSION starts the LSI, which is ready tsu(LSI) later; clearing it stops the
// LSI unless the independent watchdog holds it on (RM0008 §7.3.10).
void Rcc::writeCsr(uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(CSR, value, laneMask);
    if (CSR_RMVF.isSetIn(w.written)) {
        regs_.set(CSR, regs_.get(CSR) & ~kResetFlags);
    }
    if (CSR_LSION.isSetIn(w.after & ~w.before)) {
        startLsi();
    } else if (CSR_LSION.isSetIn(w.before & ~w.after) && !lsiForced_) {
        lsiTimer_.cancel();
        regs_.set(CSR_LSIRDY, false);
        notifyClockChange();
    }
}

void Rcc::startLsi()
{
    if (!regs_.isSet(CSR_LSIRDY) && !lsiTimer_.pending()) {
        lsiReadyAt_ = now() + kLsiStartup;
        lsiTimer_.scheduleAt(lsiReadyAt_);
    }
}

void Rcc::lsiReadyNow()
{
    regs_.set(CSR_LSIRDY, true);
    lsiReady_();
    notifyClockChange();  // the RTC may count on it
}

// The backup domain's bits take writes only with DBP set; RTCSEL, once set,
// keeps its source until BDRST (RM0008 §7.3.9). BDRST resets the domain: the
// register's other bits, the LSE, the RTC and the backup registers.
void Rcc::writeBdcr(uint32_t value, uint32_t laneMask)
{
    const uint32_t before = regs_.get(BDCR);
    RegisterFile::WriteResult w = regs_.write(BDCR, value, laneMask);
    uint32_t after = w.after;
    if (!backupWritable_ && ((before ^ after) & kBackupDomainBits) != 0) {
        after = (after & ~kBackupDomainBits) | (before & kBackupDomainBits);
        guestError("BDCR", "the backup domain's bits written while PWR_CR.DBP = 0; ignored");
    }
    if (BDCR_RTCSEL.in(before) != 0 && BDCR_RTCSEL.in(after) != BDCR_RTCSEL.in(before)) {
        after = (after & ~BDCR_RTCSEL.mask()) | (before & BDCR_RTCSEL.mask());
        guestError("RTCSEL", "RTCSEL changed without a backup domain reset; kept");
    }
    if (BDCR_BDRST.isSetIn(after & ~before)) {
        after = BDCR_BDRST.mask();
        lseTimer_.cancel();
        regs_.set(BDCR, after);
        backupReset_();
    }
    regs_.set(BDCR, after);
    if (!BDCR_LSEON.isSetIn(after)) {
        lseTimer_.cancel();
        regs_.set(BDCR_LSERDY, false);
    } else if (!BDCR_LSEON.isSetIn(before) && !regs_.isSet(BDCR_LSERDY)) {
        // A bypassed LSE is an external clock: no start-up to wait for.
        lseTimer_.scheduleIn(BDCR_LSEBYP.isSetIn(after) ? 0 : settings_.lseStartup);
    }
    if (before != regs_.get(BDCR)) {
        notifyClockChange();
    }
}

void Rcc::lseReady()
{
    regs_.set(BDCR_LSERDY, true);
    notifyClockChange();
}

uint64_t Rcc::rtcClockHz() const
{
    if (!regs_.isSet(BDCR_RTCEN)) {
        return 0;
    }
    switch (regs_.value(BDCR_RTCSEL)) {
    case RTCSEL_LSE: return regs_.isSet(BDCR_LSERDY) ? kLseHz : 0;
    case RTCSEL_LSI: return lsiReady() ? kLsiHz : 0;
    case RTCSEL_HSE: return regs_.isSet(CR_HSERDY) ? kHseHz / 128 : 0;
    default: return 0;
    }
}

Time Rcc::startLsiForWatchdog()
{
    lsiForced_ = true;
    startLsi();
    return lsiReadyTime();
}

Time Rcc::lsiReadyTime() const
{
    if (lsiReady()) {
        return std::min(lsiReadyAt_, now());
    }
    return lsiTimer_.pending() ? lsiReadyAt_ : kNever;
}

bool Rcc::lsiReady() const { return regs_.isSet(CSR_LSIRDY); }

uint64_t Rcc::pllHz() const
{
    uint64_t in = kHsiHz / 2;
    if (regs_.isSet(CFGR_PLLSRC)) {
        in = regs_.isSet(CFGR_PLLXTPRE) ? kHseHz / 2 : kHseHz;
    }
    uint64_t multiplier = regs_.value(CFGR_PLLMUL) + 2;
    if (multiplier > 16) {
        multiplier = 16;  // 1111 multiplies by 16 as 1110 does
    }
    return in * multiplier;
}

const Rcc::ClockTree& Rcc::clockTree() const
{
    const uint32_t cfgr = regs_.get(CFGR);
    if (clockTreeKnown_ && cfgr == clockTreeCfgr_) {
        return clockTree_;
    }
    ClockTree& tree = clockTree_;
    switch (CFGR_SWS.in(cfgr)) {
    case SW_HSE: tree.sysclk = kHseHz; break;
    case SW_PLL: tree.sysclk = pllHz(); break;
    default: tree.sysclk = kHsiHz; break;
    }
    tree.hclk = tree.sysclk >> ahbShift(CFGR_HPRE.in(cfgr));
    const unsigned ppre1 = apbShift(CFGR_PPRE1.in(cfgr));
    const unsigned ppre2 = apbShift(CFGR_PPRE2.in(cfgr));
    tree.pclk1 = tree.hclk >> ppre1;
    tree.pclk2 = tree.hclk >> ppre2;
    // TIMxCLK is the APB clock, doubled when that APB is divided.
    tree.timerApb1 = ppre1 != 0 ? 2 * tree.pclk1 : tree.pclk1;
    tree.timerApb2 = ppre2 != 0 ? 2 * tree.pclk2 : tree.pclk2;
    clockTreeCfgr_ = cfgr;
    clockTreeKnown_ = true;
    return tree;
}

uint64_t Rcc::sysclkHz() const { return clockTree().sysclk; }
uint64_t Rcc::hclkHz() const { return clockTree().hclk; }
uint64_t Rcc::pclk1Hz() const { return clockTree().pclk1; }
uint64_t Rcc::pclk2Hz() const { return clockTree().pclk2; }

Time Rcc::adcPeriod() const { return busPeriod(Bus::Apb2) * 2 * (regs_.value(CFGR_ADCPRE) + 1); }

uint64_t Rcc::busHz(Bus bus) const
{
    const ClockTree& tree = clockTree();
    switch (bus) {
    case Bus::Ahb: return tree.hclk;
    case Bus::Apb1: return tree.pclk1;
    case Bus::Apb2: break;
    }
    return tree.pclk2;
}

uint64_t Rcc::timerHz(Bus bus) const
{
    const ClockTree& tree = clockTree();
    switch (bus) {
    case Bus::Ahb: return tree.hclk;
    case Bus::Apb1: return tree.timerApb1;
    case Bus::Apb2: break;
    }
    return tree.timerApb2;
}

bool Rcc::clockEnabled(const ClockGate& gate) const
{
    switch (gate.bus) {
    case Bus::Ahb: return ((regs_.get(AHBENR) >> gate.bit) & 1) != 0;
    case Bus::Apb1: return ((regs_.get(APB1ENR) >> gate.bit) & 1) != 0;
    case Bus::Apb2: break;
    }
    return ((regs_.get(APB2ENR) >> gate.bit) & 1) != 0;
}

bool Rcc::heldInReset(const ClockGate& gate) const
{
    switch (gate.bus) {
    case Bus::Ahb: return false;
    case Bus::Apb1: return ((regs_.get(APB1RSTR) >> gate.bit) & 1) != 0;
    case Bus::Apb2: break;
    }
    return ((regs_.get(APB2RSTR) >> gate.bit) & 1) != 0;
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
    case CSR: writeCsr(value, laneMask); break;
    case BDCR: writeBdcr(value, laneMask); break;
    case APB1RSTR: writeResetRegister(Bus::Apb1, offset, value, laneMask); break;
    case APB2RSTR: writeResetRegister(Bus::Apb2, offset, value, laneMask); break;
    default: regs_.write(offset, value, laneMask); break;
    }
}

bool Rcc::pllUsesHse() const { return regs_.isSet(CFGR_PLLSRC); }

// The manual forbids switching off an oscillator or the PLL that drives
// SYSCLK (directly or through the PLL); the hardware keeps it running.
void Rcc::writeCr(uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(CR, value, laneMask);
    const uint32_t sws = regs_.value(CFGR_SWS);
    const uint32_t turnedOff = w.before & ~w.after;
    const uint32_t turnedOn = w.after & ~w.before;

    if (CR_HSION.isSetIn(turnedOff) && sws == SW_HSI) {
        regs_.set(CR_HSION, true);
        guestError("HSION", "HSION cleared while HSI drives SYSCLK; kept on");
    }
    if (CR_HSEON.isSetIn(turnedOff)) {
        if (sws == SW_HSE || (sws == SW_PLL && pllUsesHse())) {
            regs_.set(CR_HSEON, true);
            guestError("HSEON", "HSEON cleared while HSE drives SYSCLK; kept on");
        } else {
            hseTimer_.cancel();
            regs_.set(CR_HSERDY, false);
        }
    }
    if (CR_PLLON.isSetIn(turnedOff)) {
        if (sws == SW_PLL) {
            regs_.set(CR_PLLON, true);
            guestError("PLLON", "PLLON cleared while the PLL drives SYSCLK; kept on");
        } else {
            pllTimer_.cancel();
            regs_.set(CR_PLLRDY, false);
        }
    }
    if (CR_HSEON.isSetIn(turnedOn) && !settings_.hseDead) {
        hseTimer_.scheduleIn(settings_.hseStartup);
    }
    if (CR_PLLON.isSetIn(turnedOn)) {
        startPllLock();
    }
}

void Rcc::startPllLock()
{
    if (!pllUsesHse() || regs_.isSet(CR_HSERDY)) {
        pllTimer_.scheduleIn(settings_.pllLock);
    }
}

void Rcc::hseReady()
{
    regs_.set(CR_HSERDY, true);
    if (regs_.isSet(CR_PLLON) && pllUsesHse() && !pllTimer_.pending() && !regs_.isSet(CR_PLLRDY)) {
        startPllLock();
    }
    updateSystemClock();
}

void Rcc::pllLocked()
{
    regs_.set(CR_PLLRDY, true);
    updateSystemClock();
}

void Rcc::writeCfgr(uint32_t value, uint32_t laneMask)
{
    const uint32_t before = regs_.get(CFGR);
    const RegisterFile::WriteResult w = regs_.write(CFGR, value, laneMask);
    uint32_t after = w.after;
    // PLLSRC, PLLXTPRE and PLLMUL can only be written while the PLL is off.
    if (((before ^ after) & kPllConfiguration) != 0 && regs_.isSet(CR_PLLON)) {
        after = (after & ~kPllConfiguration) | (before & kPllConfiguration);
        guestError("PLLCFG", "PLL configuration written while PLLON = 1; ignored");
    }
    if (CFGR_SW.in(after) == SW_NOT_ALLOWED) {
        after = (after & ~CFGR_SW.mask()) | (before & CFGR_SW.mask());
        guestError("SW", "SW = 11 is not allowed; ignored");
    }
    regs_.set(CFGR, after);
    updateSystemClock();
    if (((before ^ after) & ~(CFGR_SW.mask() | CFGR_SWS.mask())) != 0) {
        notifyClockChange();
    }
}

void Rcc::writeCir(uint32_t written)
{
    const uint32_t clears = CIR_RDYF.place(CIR_RDYC.in(written)) | CIR_CSSF.place(CIR_CSSC.in(written));
    regs_.set(CIR, regs_.get(CIR) & ~clears);
}

void Rcc::writeResetRegister(Bus bus, uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    const uint32_t asserted = w.after & ~w.before;
    for (const ResetLine& line : resetLines_) {
        if (line.bus == bus && ((asserted >> line.bit) & 1) != 0) {
            line.resetPeripheral();
        }
    }
}

bool Rcc::sourceReady(uint32_t sw) const
{
    switch (sw) {
    case SW_HSE: return regs_.isSet(CR_HSERDY);
    case SW_PLL: return regs_.isSet(CR_PLLRDY);
    default: return regs_.isSet(CR_HSIRDY);
    }
}

// SWS follows SW once the requested source is ready.
void Rcc::updateSystemClock()
{
    const uint32_t sw = regs_.value(CFGR_SW);
    if (sw != regs_.value(CFGR_SWS) && sourceReady(sw)) {
        regs_.assign(CFGR_SWS, sw);
        notifyClockChange();
    }
}

void Rcc::notifyClockChange() { clockChanged_(); }

}  // namespace sim
