#include "sim/cpu/sys_tick.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CSR{0x0, "CSR"};
constexpr FieldSpec CSR_ENABLE = CSR.field("ENABLE", 0, 1, A::ReadWrite);
constexpr FieldSpec CSR_TICKINT = CSR.field("TICKINT", 1, 1, A::ReadWrite);
constexpr FieldSpec CSR_CLKSOURCE = CSR.field("CLKSOURCE", 2, 1, A::ReadWrite);
constexpr FieldSpec CSR_COUNTFLAG = CSR.field("COUNTFLAG", 16, 1, A::ReadOnly);
constexpr Register RVR{0x4, "RVR"};
constexpr FieldSpec RVR_RELOAD = RVR.field("RELOAD", 0, 24, A::ReadWrite);
constexpr Register CVR{0x8, "CVR"};
constexpr Register CALIB{0xC, "CALIB"};

std::vector<RegisterSpec> layout()
{
    return {
        {CSR, {CSR_ENABLE, CSR_TICKINT, CSR_CLKSOURCE, CSR_COUNTFLAG}},
        {RVR, {RVR_RELOAD}},
        {CVR, {CVR.field("CURRENT", 0, 24, A::ReadWrite)}},
        {CALIB, {CALIB.field("TENMS", 0, 24, A::ReadOnly, SysTick::kCalib)}},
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
    count_.anchor(now(), 0);
}

bool SysTick::interruptMayCome() const { return counting() && regs_.isSet(CSR_TICKINT); }

bool SysTick::counting() const { return regs_.isSet(CSR_ENABLE) && hclkPeriod_ != 0; }

Time SysTick::tickPeriod() const { return regs_.isSet(CSR_CLKSOURCE) ? hclkPeriod_ : 8 * hclkPeriod_; }

// From the anchor's count the counter steps down to 0, then reloads RVR on the next
// tick: with RELOAD r it passes 0 every r + 1 ticks. RELOAD 0 stops it at 0.
uint32_t SysTick::current() const
{
    const uint32_t anchorCount = count_.anchorCount();
    if (!counting()) {
        return anchorCount;
    }
    const uint64_t ticks = count_.stepsAt(now(), tickPeriod());
    if (ticks <= anchorCount) {
        return anchorCount - static_cast<uint32_t>(ticks);
    }
    const uint64_t reload = regs_.value(RVR_RELOAD);
    if (reload == 0) {
        return 0;
    }
    const uint64_t sinceZero = (ticks - anchorCount) % (reload + 1);
    return sinceZero == 0 ? 0 : static_cast<uint32_t>(reload + 1 - sinceZero);
}

Time SysTick::phase() const { return counting() ? count_.phaseAt(now(), tickPeriod()) : 0; }

// The counter holds `count` since `phase` ago, a tick edge.
void SysTick::restart(uint32_t count, Time sinceTick)
{
    count_.anchor(now() - sinceTick, count);
    scheduleZero();
}

void SysTick::scheduleZero()
{
    zeroTimer_.cancel();
    if (!counting()) {
        return;
    }
    const uint64_t reload = regs_.value(RVR_RELOAD);
    uint64_t ticks = count_.anchorCount();
    if (ticks == 0) {
        if (reload == 0) {
            return;
        }
        ticks = reload + 1;  // reload first, then count down to 0
    }
    zeroTimer_.scheduleAt(count_.timeOfStep(ticks, tickPeriod()));
}

void SysTick::reachedZero()
{
    count_.anchor(now(), 0);
    regs_.set(CSR_COUNTFLAG, true);
    if (regs_.isSet(CSR_TICKINT)) {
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
        if (CSR_COUNTFLAG.isSetIn(value)) {
            regs_.set(CSR_COUNTFLAG, false);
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
        const bool sameClock = ((before ^ regs_.get(CSR)) & (CSR_ENABLE.mask() | CSR_CLKSOURCE.mask())) == 0;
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
        regs_.set(CSR_COUNTFLAG, false);
        restart(0, phase());
        break;
    default:
        // Only the 24 counter bits reach CALIB (read-only) and what is unmapped.
        regs_.write(offset, value & RVR_RELOAD.mask(), laneMask);
        break;
    }
}

}  // namespace sim
