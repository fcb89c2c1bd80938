// Real-time clock (RM0008 §18 "RTC"): a 20-bit prescaler (PRL, counted
// down in DIV on RTCCLK) that steps a 32-bit counter (CNT) once per period,
// the second, alarm (CNT reaching ALR) and overflow flags with their
// interrupt enables, and the configuration mode: PRL, CNT and ALR are written
// with CNF set and take effect once CNF is cleared, three RTCCLK periods
// later, while RTOFF reads 0. RSF rises at the first RTCCLK edge after
// software cleared it (or after a reset), when CNT and DIV are in step on the
// APB side. The prescaler, counter and alarm sit in the backup domain: a
// system reset keeps them counting; a power-on or BDRST clears them. RTCCLK
// is the RCC's (RTCSEL, RTCEN); the alarm also pulses EXTI line 17.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/block.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class RealTimeClock : public Peripheral {
public:
    RealTimeClock(ModelContext& context, const Block& row, Rcc& rcc);

    void reset() override;
    void powerOnReset() override;
    void clockChanged() override;

    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;
    // CNT reached ALR; every listener is kept.
    void onAlarm(Notifier<>::Listener listener) { alarm_.connect(std::move(listener)); }

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    // The prescaler and counter at a moment.
    struct Count {
        uint32_t div;
        uint32_t cnt;
    };
    uint64_t cyclesAt(Time at) const;
    Time timeOfCycle(uint64_t cycle) const;
    Count countAt(Time at) const;
    void anchorAtLastEdge();
    void scheduleTick();
    void tick();
    void writeConfiguration(uint32_t offset, uint32_t value, uint32_t laneMask);
    void writeControlLow(uint32_t value, uint32_t laneMask);
    void startWriteOperation();
    void finishWriteOperation();
    void synchroniseLater();
    void updateInterrupts();

    Rcc& rcc_;
    InterruptLine interrupt_;
    Notifier<> alarm_;
    Timer tickTimer_;
    Timer writeTimer_;
    Timer syncTimer_;

    // The backup domain: RTCCLK's rate (0: stopped), the count at the anchor,
    // an edge of RTCCLK, and the reload and alarm values.
    uint64_t hz_ = 0;
    Time anchor_ = 0;
    Count anchorCount_{0x8000, 0};
    uint32_t prl_ = 0x8000;
    uint32_t alr_ = 0xFFFFFFFF;
    // Written in configuration mode, applied by the write operation.
    std::optional<uint32_t> newPrl_, newCnt_, newAlr_;
    bool writeOperation_ = false;  // CNF cleared, the write under way
};

}  // namespace sim
