// General-purpose timer (RM0008 §15 "General-purpose timers (TIM2 to TIM5)"):
// the counter clocked by TIMxCLK / (PSC + 1) (the timer clock of the bus its
// row names), counting up to ARR, the update event that reloads the
// prescaler (and ARR and the compare values when preloaded) and sets UIF, UG
// forcing an update; and four capture/compare channels. In output compare:
// OCxREF by OCxM (frozen, active, inactive or toggle on match, forced, PWM
// mode 1 and 2), CCxIF at the match, the output OCxREF ^ CCxP on the pin while
// CCxE is set. In input capture (§15.3.5): the channel takes TIx of its own
// pin (CCxS = 01) or of its neighbour's (10), filtered by ICxF, on the edge
// CCxP selects, every 1, 2, 4 or 8 edges (ICxPSC), copying CNT into CCRx at the
// edge's time with CCxIF (and CCxOF when CCxIF was still set). The interrupt is
// the level (UIF & UIE) | (CCxIF & CCxIE); the DMA requests are the update
// (UDE) and one per channel (CCxDE), at the capture/compare event or, with
// CCDS, at the update. Slave modes (and so TRC, CCxS = 11), down and
// centre-aligned counting are not modelled.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "sim/core/block.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"
#include "sim/core/time_counter.h"

namespace sim {

class Rcc;

class GeneralPurposeTimer : public Peripheral {
public:
    static constexpr unsigned kChannels = 4;

    GeneralPurposeTimer(ModelContext& context, const Block& row, const Rcc& rcc);

    void reset() override;
    InterruptLine& interrupt() { return interrupt_; }
    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;
    uint32_t counter() const;

    // Channel `channel` (0 for CH1) towards its pin: whether it drives it (an
    // output compare channel with CCxE set), and the level it drives.
    bool channelDrives(unsigned channel) const;
    bool channelOutput(unsigned channel) const;
    // Called whenever a channel's output or drive may have changed; every listener is kept.
    void onOutputChange(Notifier<>::Listener listener) { outputChanged_.connect(std::move(listener)); }

    // The level of input TIx (`input` 0 for TI1) changed: its channel's pin,
    // configured as an input, moved.
    void inputChanged(unsigned input, bool level);

    // UP, then CC1..CC4, as the chip's table lists their DMA1 channels.
    std::vector<DmaRequest*> dmaRequests() override;

    // The timer clock changed: the counter goes on from where it is at the new rate.
    void clockChanged() override;

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Time countPeriod() const;
    bool counting() const;
    Time lastCountStep() const;
    void restartCounting(uint32_t count);
    void scheduleOverflow();
    void overflow();
    void updateEvent(bool fromUg);

    bool outputCompare(unsigned channel) const;
    std::optional<unsigned> captureInput(unsigned channel) const;
    Time filterDelay(unsigned input) const;
    void filterSettled(unsigned input);
    void filteredInputChanged(unsigned input, bool level);
    void capture(unsigned channel);
    void compareEvent(unsigned channel);
    void reportUnmodelledModes();
    void dropDisabledRequests();
    uint32_t outputMode(unsigned channel) const;
    void loadCompare(unsigned channel);
    std::optional<Time> nextMatch(unsigned channel) const;
    void scheduleCompare();
    void compareMatched();
    void match(unsigned channel);
    void followCompareModes();
    void outputsMayHaveChanged();
    void updateInterrupts();

    const Rcc& rcc_;
    Bus bus_;
    Timer overflowTimer_;
    Timer compareTimer_;  // the earliest match of any output compare channel
    InterruptLine interrupt_;
    Notifier<> outputChanged_;
    bool running_ = false;
    TimeCounter count_;  // anchored at prescaler boundaries
    uint32_t activePrescaler_ = 0;  // the prescaler in use; PSC is its preload
    uint32_t activeReload_ = 0xFFFF;
    std::array<uint32_t, kChannels> activeCompare_{};  // CCRx in use; with OCxPE, CCRx is its preload
    std::array<bool, kChannels> reference_{};          // OCxREF
    std::array<bool, kChannels> outputs_{};            // as last announced
    std::array<bool, kChannels> drives_{};
    // TIx as the pins give it and after its filter; the filter settles on a
    // timer of its own per input.
    std::array<bool, kChannels> rawInputs_{};
    std::array<bool, kChannels> filteredInputs_{};
    std::array<std::unique_ptr<Timer>, kChannels> filterTimers_;
    std::array<unsigned, kChannels> prescaledEdges_{};  // edges counted towards ICxPSC
    DmaRequest updateRequest_;
    std::array<DmaRequest, kChannels> channelRequests_;
};

}  // namespace sim
