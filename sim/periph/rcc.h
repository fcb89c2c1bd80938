// Reset and clock control (RM0008 "RCC"): the oscillators, the PLL, the
// system clock switch, the bus dividers, and the peripherals' clock enables
// and reset lines. Every clock the board uses is derived from these registers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/board/stm32f103.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc : public Peripheral {
public:
    using Bus = stm32f103::Bus;

    struct Settings {
        Time hseStartup = fromMicroseconds(500);  // HSEON to HSERDY
        bool hseDead = false;                     // the crystal never starts
        Time pllLock = fromMicroseconds(200);     // PLLON to PLLRDY
    };

    static constexpr uint64_t kHsiHz = 8'000'000;
    static constexpr uint64_t kHseHz = 8'000'000;

    Rcc(ModelContext& context, Settings settings);

    void reset() override;

    // Clock figures as the registers set them now.
    uint64_t sysclkHz() const;
    uint64_t hclkHz() const;
    uint64_t pclk1Hz() const;
    uint64_t pclk2Hz() const;
    uint64_t apb1TimerHz() const;  // TIM2..4: PCLK1, doubled when APB1 is divided
    Time hclkPeriod() const { return periodOfHz(hclkHz()); }
    Time pclk1Period() const { return periodOfHz(pclk1Hz()); }
    Time pclk2Period() const { return periodOfHz(pclk2Hz()); }
    Time apb1TimerPeriod() const { return periodOfHz(apb1TimerHz()); }

    bool clockEnabled(Bus bus, unsigned bit) const;
    // The peripheral's reset bit is set: it is held in its reset state.
    bool heldInReset(Bus bus, unsigned bit) const;

    // Called after every change of the clock tree.
    void onClockChange(std::function<void()> listener) { clockListeners_.push_back(std::move(listener)); }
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
    void writeResetRegister(Bus bus, uint32_t offset, uint32_t value, uint32_t laneMask);
    void hseReady();
    void pllLocked();
    void startPllLock();
    void updateSystemClock();
    bool pllUsesHse() const;
    bool sourceReady(uint32_t sw) const;
    uint64_t pllHz() const;
    void clockChanged();

    Settings settings_;
    Timer hseTimer_;
    Timer pllTimer_;
    std::vector<std::function<void()>> clockListeners_;
    std::vector<ResetLine> resetLines_;
};

}  // namespace sim
