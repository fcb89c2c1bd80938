// Reset and clock control (RM0008 "RCC"): the oscillators, the PLL, the
// system clock switch, the bus dividers, and the peripherals' clock enables
// and reset lines, one of each for every gated block of the chip's table,
// which it receives as data. Every clock the board uses is derived from these
// registers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc : public Peripheral, public ClockGates {
public:
    using Bus = sim::Bus;

    struct Settings {
        Time hseStartup = fromMicroseconds(500);  // HSEON to HSERDY
        bool hseDead = false;                     // the crystal never starts
        Time pllLock = fromMicroseconds(200);     // PLLON to PLLRDY
        Time lseStartup = fromSeconds(3);         // LSEON to LSERDY: tsu(LSE), typical
    };

    // What reset the chip, as RCC_CSR's flags record it (RM0008 §7.1).
    enum class ResetCause { PowerOn, Software, IndependentWatchdog };

    static constexpr uint64_t kHsiHz = 8'000'000;
    static constexpr uint64_t kHseHz = 8'000'000;
    // The LSI RC oscillator at its typical frequency (the datasheet gives 30
    // to 60 kHz), and its start-up time (tsu(LSI), 85 us at most).
    static constexpr uint64_t kLsiHz = 40'000;
    static constexpr Time kLsiStartup = fromMicroseconds(85);
    static constexpr uint64_t kLseHz = 32'768;

    // `row` is the RCC's own; `blocks` every block of the chip, whose gates
    // become the enable and reset bits.
    Rcc(ModelContext& context, const Block& row, const std::vector<Block>& blocks, Settings settings);

    // A system reset keeps the reset flags (and the backup domain's
    // registers); a power-on reset clears them all.
    void reset() override;
    void powerOnReset() override;
    // Sets the flag of the reset that just happened, beside those kept.
    void recordReset(ResetCause cause);

    // The LSI started by the independent watchdog, which forces it on
    // whatever LSION says (RM0008 §7.2.5); returns when it is (or was) ready.
    Time startLsiForWatchdog();
    bool lsiReady() const;
    // When the LSI is (or was) ready; kNever while it is off.
    Time lsiReadyTime() const;
    // Called when the LSI becomes ready; every listener is kept.
    void onLsiReady(Notifier<>::Listener listener) { lsiReady_.connect(std::move(listener)); }

    // The backup domain (RM0008 §5.1.2): the LSE, RCC_BDCR, the RTC and the
    // backup registers. Writes to them are allowed only while PWR_CR's DBP is
    // set, which the PWR tells here.
    void setBackupDomainWritable(bool writable) { backupWritable_ = writable; }
    bool backupDomainWritable() const { return backupWritable_; }
    // BDRST: the backup domain's models go back to their power-on state.
    void onBackupDomainReset(Notifier<>::Listener listener) { backupReset_.connect(std::move(listener)); }
    // RTCCLK as RTCSEL, RTCEN and the source's ready flag give it; 0 when stopped.
    uint64_t rtcClockHz() const;

    // Clock figures as the registers set them now.
    uint64_t sysclkHz() const;
    uint64_t hclkHz() const;
    uint64_t pclk1Hz() const;
    uint64_t pclk2Hz() const;
    // The period of ADCCLK, PCLK2 divided by ADCPRE: a whole multiple of
    // PCLK2's, so a conversion's cycles add up to whole board time units.
    Time adcPeriod() const;
    // The clock of a bus (HCLK, PCLK1, PCLK2), and of the timers on it:
    // TIMxCLK is the APB clock, doubled when that APB is divided.
    uint64_t busHz(Bus bus) const;
    uint64_t timerHz(Bus bus) const;
    Time hclkPeriod() const { return periodOfHz(hclkHz()); }
    Time busPeriod(Bus bus) const { return periodOfHz(busHz(bus)); }
    Time timerPeriod(Bus bus) const { return periodOfHz(timerHz(bus)); }

    bool clockEnabled(const ClockGate& gate) const override;
    // The peripheral's reset bit is set: it is held in its reset state.
    bool heldInReset(const ClockGate& gate) const override;

    // Called after every change of the clock tree.
    void onClockChange(Notifier<>::Listener listener) { clockChanged_.connect(std::move(listener)); }
    // Called when software asserts a peripheral's reset bit (RSTR 0 -> 1).
    void onPeripheralReset(Bus bus, unsigned bit, std::function<void()> resetPeripheral);


protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    struct ResetLine {
        Bus bus;
        unsigned bit;
        std::function<void()> resetPeripheral;
    };

    void writeCr(uint32_t value, uint32_t laneMask);
    void writeCfgr(uint32_t value, uint32_t laneMask);
    void writeCir(uint32_t written);
    void writeCsr(uint32_t value, uint32_t laneMask);
    void writeBdcr(uint32_t value, uint32_t laneMask);
    void lseReady();
    void startLsi();
    void lsiReadyNow();
    void writeResetRegister(Bus bus, uint32_t offset, uint32_t value, uint32_t laneMask);
    void hseReady();
    void pllLocked();
    void startPllLock();
    void updateSystemClock();
    bool pllUsesHse() const;
    bool sourceReady(uint32_t sw) const;
    uint64_t pllHz() const;
    void notifyClockChange();

    // Every figure of the clock tree follows from CFGR alone (SWS, the
    // prescalers, the PLL's source and multiplier): worked out again only when
    // CFGR differs from the value they were last worked out from.
    struct ClockTree {
        uint64_t sysclk;
        uint64_t hclk;
        uint64_t pclk1;
        uint64_t pclk2;
        uint64_t timerApb1;
        uint64_t timerApb2;
    };
    const ClockTree& clockTree() const;

    mutable uint32_t clockTreeCfgr_ = 0;
    mutable bool clockTreeKnown_ = false;
    mutable ClockTree clockTree_{};

    Settings settings_;
    Timer hseTimer_;
    Timer pllTimer_;
    Timer lsiTimer_;
    Time lsiReadyAt_ = 0;
    bool lsiForced_ = false;  // by the independent watchdog, until a reset
    Notifier<> lsiReady_;
    Timer lseTimer_;  // in the backup domain: a system reset lets it run on
    bool backupWritable_ = false;
    Notifier<> backupReset_;
    Notifier<> clockChanged_;
    std::vector<ResetLine> resetLines_;
};

}  // namespace sim
