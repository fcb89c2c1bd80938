#include "sim/periph/independent_watchdog.h"

#include <algorithm>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register KR{0x00, "KR"};
constexpr FieldSpec KR_KEY = KR.field("KEY", 0, 16, A::WriteOnly);
constexpr Register PR{0x04, "PR"};
constexpr FieldSpec PR_PR = PR.field("PR", 0, 3, A::ReadWrite);
constexpr Register RLR{0x08, "RLR"};
constexpr FieldSpec RLR_RL = RLR.field("RL", 0, 12, A::ReadWrite, 0xFFF);
constexpr Register SR{0x0C, "SR"};
constexpr FieldSpec SR_PVU = SR.field("PVU", 0, 1, A::ReadOnly);
constexpr FieldSpec SR_RVU = SR.field("RVU", 1, 1, A::ReadOnly);

constexpr uint32_t kKeyEnableAccess = 0x5555;
constexpr uint32_t kKeyReload = 0xAAAA;
constexpr uint32_t kKeyStart = 0xCCCC;
constexpr uint32_t kCountAtStart = 0xFFF;

// An update of PR or RLR takes up to five LSI periods to reach the
// watchdog's domain (RM0008 §19.4.4): the model takes five.
constexpr uint64_t kUpdateLsiPeriods = 5;

std::vector<RegisterSpec> layout() { return {{KR, {KR_KEY}}, {PR, {PR_PR}}, {RLR, {RLR_RL}}, {SR, {SR_PVU, SR_RVU}}}; }

}  // namespace

IndependentWatchdog::IndependentWatchdog(ModelContext& context, const Block& row, Rcc& rcc)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      timeoutTimer_(context.scheduler, [this] { timedOut_(); }),
      prescalerUpdate_(context.scheduler, [this] { prescalerUpdated(); }),
      reloadUpdate_(context.scheduler, [this] { reloadUpdated(); })
{
    rcc_.onLsiReady([this] { scheduleUpdates(); });
}

void IndependentWatchdog::reset()
{
    Peripheral::reset();
    timeoutTimer_.cancel();
    prescalerUpdate_.cancel();
    reloadUpdate_.cancel();
    running_ = false;
    writeAccess_ = false;
    prescaler_ = PR_PR.reset;
    reload_ = RLR_RL.reset;
}

// LSI divided by 4, 8, ... 256 (PR 6 and 7 both divide by 256).
Time IndependentWatchdog::countPeriod() const
{
    return periodOfHz(Rcc::kLsiHz) * (4u << std::min<uint32_t>(prescaler_, 6));
}

uint32_t IndependentWatchdog::countAt(Time at) const
{
    const uint64_t steps = counter_.stepsAt(at, countPeriod());
    return steps >= counter_.anchorCount() ? 0 : counter_.anchorCount() - static_cast<uint32_t>(steps);
}

// The reset comes one period after the counter reached 0: a reload value RL
// gives (RL + 1) periods, as the manual's table of timeouts has it (0.1 ms to
// 409.6 ms at /4).
void IndependentWatchdog::countFrom(Time at, uint32_t count)
{
    counter_.anchor(at, count);
    timeoutTimer_.scheduleAt(counter_.timeOfStep(uint64_t{count} + 1, countPeriod()));
}

void IndependentWatchdog::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    switch (offset) {
    case KR: writeKey(KR_KEY.in(regs_.write(KR, value, laneMask).written)); break;
    case PR:
    case RLR: writeProtected(offset, value, laneMask); break;
    default: regs_.write(offset, value, laneMask); break;
    }
}

// Any key but 0x5555 closes the access to PR and RLR again (RM0008 §19.3.2).
void IndependentWatchdog::writeKey(uint32_t key)
{
    writeAccess_ = key == kKeyEnableAccess;
    if (key == kKeyStart && !running_) {
        running_ = true;
        countFrom(std::max(now(), rcc_.startLsiForWatchdog()), kCountAtStart);
    } else if (key == kKeyReload && running_) {
        countFrom(now(), reload_);
    }
}

// A write without the key, or while the previous update of the register is
// still under way (PVU, RVU), is lost.
void IndependentWatchdog::writeProtected(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const FieldSpec& busy = offset == PR ? SR_PVU : SR_RVU;
    if (!writeAccess_) {
        guestError(offset == PR ? "PR" : "RLR", "written without the key 0x5555 first; ignored");
        return;
    }
    if (regs_.isSet(busy)) {
        guestError(offset == PR ? "PR" : "RLR", "written while its previous update is under way; ignored");
        return;
    }
    regs_.write(offset, value, laneMask);
    regs_.set(busy, true);
    scheduleUpdates();
}

// An update crosses on the LSI: until it runs (the watchdog started, or
// LSION set), PVU and RVU stay set.
void IndependentWatchdog::scheduleUpdates()
{
    if (!rcc_.lsiReady()) {
        return;  // again once it is
    }
    const Time done = now() + kUpdateLsiPeriods * periodOfHz(Rcc::kLsiHz);
    if (regs_.isSet(SR_PVU) && !prescalerUpdate_.pending()) {
        prescalerUpdate_.scheduleAt(done);
    }
    if (regs_.isSet(SR_RVU) && !reloadUpdate_.pending()) {
        reloadUpdate_.scheduleAt(done);
    }
}

// A new prescaler applies from the count the counter has reached (the model
// restarts the divided clock's period there).
void IndependentWatchdog::prescalerUpdated()
{
    const uint32_t count = running_ ? countAt(now()) : 0;
    prescaler_ = regs_.value(PR_PR);
    regs_.set(SR_PVU, false);
    if (running_) {
        countFrom(now(), count);
    }
}

// A new reload value applies at the next reload.
void IndependentWatchdog::reloadUpdated()
{
    reload_ = regs_.value(RLR_RL);
    regs_.set(SR_RVU, false);
}

}  // namespace sim
