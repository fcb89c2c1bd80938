#include "sim/cpu/sys_tick.h"

namespace sim {

namespace {

constexpr uint32_t CSR = 0x0;
constexpr uint32_t RVR = 0x4;
constexpr uint32_t CVR = 0x8;
constexpr uint32_t CALIB = 0xC;

constexpr uint32_t CSR_ENABLE = 1u << 0;
constexpr uint32_t CSR_TICKINT = 1u << 1;
constexpr uint32_t CSR_CLKSOURCE = 1u << 2;
constexpr uint32_t CSR_COUNTFLAG = 1u << 16;
constexpr uint32_t kCounterMask = 0x00FFFFFF;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CSR, "CSR",
         {{"ENABLE", 0, 1, A::ReadWrite},
          {"TICKINT", 1, 1, A::ReadWrite},
          {"CLKSOURCE", 2, 1, A::ReadWrite},
          {"COUNTFLAG", 16, 1, A::ReadOnly}}},
        {RVR, "RVR", {{"RELOAD", 0, 24, A::ReadWrite}}},
        {CVR, "CVR", {{"CURRENT", 0, 24, A::ReadWrite}}},
        {CALIB, "CALIB", {{"TENMS", 0, 24, A::ReadOnly, SysTick::kCalib}}},
    };
}

}  // namespace

SysTick::SysTick(ModelContext& context, Nvic& nvic)
    : Peripheral("SysTick", layout(), context), nvic_(nvic), zeroTimer_(context.scheduler, [this] { reachedZero(); })
{
}

void SysTick::reset()
{
    Peripheral::reset();
    zeroTimer_.cancel();
    anchorTime_ = now();
    anchorCount_ = 0;
}

bool SysTick::interruptMayCome() const { return counting() && regs_.test(CSR, CSR_TICKINT); }

bool SysTick::counting() const { return regs_.test(CSR, CSR_ENABLE) && hclkPeriod_ != 0; }

Time SysTick::tickPeriod() const { return regs_.test(CSR, CSR_CLKSOURCE) ? hclkPeriod_ : 8 * hclkPeriod_; }

// From anchorCount_ the counter steps down to 0, then reloads RVR on the next
// tick: with RELOAD r it passes 0 every r + 1 ticks. RELOAD 0 stops it at 0.
uint32_t SysTick::current() const
{
    if (!counting()) {
        return anchorCount_;
    }
    const uint64_t ticks = (now() - anchorTime_) / tickPeriod();
    if (ticks <= anchorCount_) {
        return anchorCount_ - static_cast<uint32_t>(ticks);
    }
    const uint64_t reload = regs_.get(RVR);
    if (reload == 0) {
        return 0;
    }
    const uint64_t sinceZero = (ticks - anchorCount_) % (reload + 1);
    return sinceZero == 0 ? 0 : static_cast<uint32_t>(reload + 1 - sinceZero);
}

Time SysTick::phase() const { return counting() ? (now() - anchorTime_) % tickPeriod() : 0; }

// The counter holds `count` since `phase` ago, a tick edge.
void SysTick::restart(uint32_t count, Time sinceTick)
{
    anchorTime_ = now() - sinceTick;
    anchorCount_ = count;
    scheduleZero();
}

void SysTick::scheduleZero()
{
    zeroTimer_.cancel();
    if (!counting()) {
        return;
    }
    const uint64_t reload = regs_.get(RVR);
    uint64_t ticks = anchorCount_;
    if (ticks == 0) {
        if (reload == 0) {
            return;
        }
        ticks = reload + 1;  // reload first, then count down to 0
    }
    zeroTimer_.scheduleAt(anchorTime_ + ticks * tickPeriod());
}

void SysTick::reachedZero()
{
    anchorTime_ = now();
    anchorCount_ = 0;
    regs_.assign(CSR, CSR_COUNTFLAG, true);
    if (regs_.test(CSR, CSR_TICKINT)) {
        nvic_.setPending(Nvic::SysTick);
    }
    scheduleZero();
}

// Corner cut: the tick in progress when HCLK changes keeps its elapsed time.
void SysTick::setHclkPeriod(Time period)
{
    const uint32_t count = current();
    const Time sinceTick = phase();
    hclkPeriod_ = period;
    restart(count, counting() && sinceTick < tickPeriod() ? sinceTick : 0);
}

// CSR shows COUNTFLAG without clearing it.
uint32_t SysTick::debuggerRead(uint32_t offset) const { return offset == CVR ? current() : regs_.get(offset); }

uint32_t SysTick::readRegister(uint32_t offset)
{
    switch (offset) {
    case CSR: {
        const uint32_t value = regs_.get(CSR);
        if ((value & CSR_COUNTFLAG) != 0) {
            regs_.assign(CSR, CSR_COUNTFLAG, false);
            noteReadSideEffect();
        }
        return value;
    }
    case CVR:
        if (counting()) {
            noteReadSideEffect();  // its value moves with time
        }
        return current();
    default: return regs_.read(offset);
    }
}

void SysTick::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    switch (offset) {
    case CSR: {
        // Enabling starts counting at the next tick; a running counter keeps
        // its phase unless its clock source changes.
        const uint32_t count = current();
        const Time sinceTick = phase();
        const uint32_t before = regs_.get(CSR);
        regs_.write(CSR, value, laneMask);
        const bool sameClock = ((before ^ regs_.get(CSR)) & (CSR_ENABLE | CSR_CLKSOURCE)) == 0;
        restart(count, sameClock ? sinceTick : 0);
        break;
    }
    case RVR: {
        // The new RELOAD takes effect at the next reload.
        const uint32_t count = current();
        const Time sinceTick = phase();
        regs_.write(RVR, value, laneMask);
        restart(count, sinceTick);
        break;
    }
    case CVR:
        // Any write clears the counter and COUNTFLAG.
        regs_.assign(CSR, CSR_COUNTFLAG, false);
        restart(0, phase());
        break;
    default: regs_.write(offset, value & kCounterMask, laneMask); break;
    }
}

}  // namespace sim
