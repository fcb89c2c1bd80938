#include "sim/cpu/nvic.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t ISER = 0x000;
constexpr uint32_t ICER = 0x080;
constexpr uint32_t ISPR = 0x100;
constexpr uint32_t ICPR = 0x180;
constexpr uint32_t IABR = 0x200;
constexpr uint32_t IPR = 0x300;
constexpr Register STIR{0xE00, "STIR"};
constexpr FieldSpec STIR_INTID = STIR.field("INTID", 0, 9, Access::WriteOnly);
// Four priority bits are implemented, the upper ones of each priority byte.
constexpr unsigned kPriorityBits = 4;
constexpr uint8_t kImplementedPriorityBits = ((1u << kPriorityBits) - 1) << (8 - kPriorityBits);

unsigned bankCount(unsigned irqCount) { return (irqCount + 31) / 32; }
unsigned iprWordCount(unsigned irqCount) { return (irqCount + 3) / 4; }

std::vector<RegisterSpec> layout(unsigned irqCount)
{
    struct Bank {
        uint32_t offset;
        const char* name;
        Access access;
    };
    static const Bank banks[] = {{ISER, "ISER", Access::ReadWrite},
                                 {ICER, "ICER", Access::ReadWrite},
                                 {ISPR, "ISPR", Access::ReadWrite},
                                 {ICPR, "ICPR", Access::ReadWrite},
                                 {IABR, "IABR", Access::ReadOnly}};
    std::vector<RegisterSpec> registers;
    for (const Bank& kind : banks) {
        for (unsigned bank = 0; bank < bankCount(irqCount); bank++) {
            const Register reg{kind.offset + 4 * bank, keptName(kind.name + std::to_string(bank))};
            const unsigned bits = bank + 1 < bankCount(irqCount) ? 32 : irqCount - 32 * bank;
            registers.push_back({reg, {reg.field("IRQ", 0, bits, kind.access)}});
        }
    }
    for (unsigned word = 0; word < iprWordCount(irqCount); word++) {
        const Register reg{IPR + 4 * word, keptName("IPR" + std::to_string(word))};
        std::vector<FieldSpec> priorities;
        for (unsigned byte = 0; byte < 4; byte++) {
            priorities.push_back(reg.field(keptName("PRI_" + std::to_string(byte)), 8 * byte + 8 - kPriorityBits,
                                           kPriorityBits, Access::ReadWrite));
        }
        registers.push_back({reg, priorities});
    }
    registers.push_back({STIR, {STIR_INTID}});
    return registers;
}

}  // namespace

Nvic::Nvic(ModelContext& context, unsigned irqCount)
    : Peripheral("NVIC", layout(irqCount), context), irqCount_(irqCount)
{
    if (exceptionCount() > kMaxExceptions) {
        throw std::logic_error("the NVIC keeps at most " + std::to_string(kMaxExceptions - FirstIrq) + " interrupts");
    }
    reset();
}

void Nvic::reset()
{
    Peripheral::reset();
    pendingMask_ = 0;
    active_.fill(false);
    activations_.clear();
    enabled_.fill(false);
    priority_.fill(0);
    prigroup_ = 0;
    // Lines keep their levels: they belong to the peripherals.
    for (unsigned e = FirstIrq; e < exceptionCount(); e++) {
        levelCheck(e);
    }
    markChanged();
}

bool Nvic::enabled(unsigned exception) const
{
    if (exception >= FirstIrq || exception == MemManage || exception == BusFault || exception == UsageFault) {
        return enabled_[exception];
    }
    // Fixed-priority exceptions and SVCall, PendSV and SysTick are always enabled.
    return exception == Nmi || exception == HardFault || exception == SvCall || exception == PendSv ||
           exception == SysTick || exception == DebugMonitor;
}

int Nvic::priority(unsigned exception) const
{
    switch (exception) {
    case Reset: return -3;
    case Nmi: return -2;
    case HardFault: return -1;
    default: return priority_[exception];
    }
}

// PRIGROUP p puts the group priority in bits 7..p+1 of the priority byte.
int Nvic::groupPriority(unsigned exception) const
{
    const int p = priority(exception);
    if (p < 0) {
        return p;
    }
    const unsigned groupMask = (0xFFu << (prigroup_ + 1)) & 0xFF;
    return static_cast<int>(static_cast<unsigned>(p) & groupMask);
}

int Nvic::executionPriority(const Masks& masks) const
{
    int running = kThreadPriority;
    for (unsigned e : activations_) {
        running = std::min(running, groupPriority(e));
    }
    int boosted = kThreadPriority;
    const unsigned basepri = masks.basepri & kImplementedPriorityBits;
    if (basepri != 0) {
        boosted = static_cast<int>(basepri & ((0xFFu << (prigroup_ + 1)) & 0xFF));
    }
    if (masks.primask) {
        boosted = 0;
    }
    if (masks.faultmask) {
        boosted = -1;
    }
    return std::min(running, boosted);
}

unsigned Nvic::highestPending() const
{
    unsigned best = 0;
    for (uint64_t left = pendingMask_; left != 0; left &= left - 1) {
        const auto e = static_cast<unsigned>(__builtin_ctzll(left));
        if (enabled(e) && (best == 0 || priority(e) < priority(best))) {
            best = e;  // ties keep the lower exception number
        }
    }
    return best;
}

unsigned Nvic::pendingToTake(const Masks& masks) const
{
    const unsigned candidate = highestPending();
    if (candidate == 0) {
        return 0;
    }
    return groupPriority(candidate) < executionPriority(masks) ? candidate : 0;
}

void Nvic::setFaultEnabled(unsigned exception, bool enabled)
{
    enabled_[exception] = enabled;
    markChanged();
}

unsigned Nvic::activeCount() const
{
    unsigned count = 0;
    for (bool a : active_) {
        count += a ? 1 : 0;
    }
    return count;
}

void Nvic::levelCheck(unsigned exception)
{
    if (line_[exception] && !active_[exception] && !pending(exception)) {
        setPendingState(exception, true);
        markChanged();
    }
}

void Nvic::setIrqLine(unsigned irq, bool level)
{
    const unsigned e = FirstIrq + irq;
    const bool rising = level && !line_[e];
    line_[e] = level;
    if (rising && !pending(e)) {
        setPendingState(e, true);  // a new request pends even while the handler runs
        markChanged();
    }
    levelCheck(e);
}

void Nvic::setPendingState(unsigned exception, bool pending)
{
    const uint64_t bit = uint64_t{1} << exception;
    if (pending && (pendingMask_ & bit) == 0) {
        pendedAt_[exception] = now();
    }
    pendingMask_ = pending ? pendingMask_ | bit : pendingMask_ & ~bit;
}

void Nvic::setPending(unsigned exception)
{
    setPendingState(exception, true);
    markChanged();
}

void Nvic::clearPending(unsigned exception)
{
    setPendingState(exception, false);
    markChanged();
}

void Nvic::activate(unsigned exception)
{
    active_[exception] = true;
    activations_.push_back(exception);
    setPendingState(exception, false);
    markChanged();
}

void Nvic::deactivate(unsigned exception)
{
    active_[exception] = false;
    for (size_t i = activations_.size(); i-- > 0;) {
        if (activations_[i] == exception) {
            activations_.erase(activations_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    levelCheck(exception);
    markChanged();
}

void Nvic::setPriorityGroup(unsigned prigroup)
{
    prigroup_ = prigroup & 7;
    markChanged();
}

void Nvic::setSystemPriority(unsigned exception, uint8_t priority)
{
    priority_[exception] = priority & kImplementedPriorityBits;
    markChanged();
}

// Every declared register reads without side effects: the software read is
// the debugger's view.
uint32_t Nvic::readRegister(uint32_t offset) { return regs_.has(offset) ? debuggerRead(offset) : regs_.read(offset); }

uint32_t Nvic::debuggerRead(uint32_t offset) const
{
    const auto bankBits = [&](const std::array<bool, kMaxExceptions>& state, unsigned bank) {
        uint32_t bits = 0;
        for (unsigned i = 0; i < 32 && 32 * bank + i < irqCount_; i++) {
            bits |= static_cast<uint32_t>(state[FirstIrq + 32 * bank + i]) << i;
        }
        return bits;
    };
    if (offset < IPR && regs_.has(offset)) {
        const unsigned bank = (offset & 0x7F) / 4;
        switch (offset & ~0x7Fu) {
        case ISER:
        case ICER: return bankBits(enabled_, bank);
        case ISPR:
        case ICPR: return static_cast<uint32_t>(pendingMask_ >> (FirstIrq + 32 * bank));
        case IABR: return bankBits(active_, bank);
        default: break;
        }
    }
    if (offset >= IPR && offset < IPR + 4 * iprWordCount(irqCount_)) {
        const unsigned first = FirstIrq + (offset - IPR);
        uint32_t word = 0;
        for (unsigned i = 0; i < 4 && first + i < exceptionCount(); i++) {
            word |= static_cast<uint32_t>(priority_[first + i]) << (8 * i);
        }
        return word;
    }
    return regs_.get(offset);
}

void Nvic::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const uint32_t written = regs_.write(offset, value, laneMask).written;
    if (offset < IPR && regs_.has(offset)) {
        const unsigned bank = (offset & 0x7F) / 4;
        for (unsigned i = 0; i < 32 && 32 * bank + i < irqCount_; i++) {
            if ((written & (1u << i)) == 0) {
                continue;
            }
            const unsigned e = FirstIrq + 32 * bank + i;
            switch (offset & ~0x7Fu) {
            case ISER: enabled_[e] = true; break;
            case ICER: enabled_[e] = false; break;
            case ISPR: setPendingState(e, true); break;
            case ICPR:
                setPendingState(e, false);
                levelCheck(e);  // a line still asserted pends it again
                break;
            default: break;
            }
        }
        markChanged();
    } else if (offset >= IPR && offset < IPR + 4 * iprWordCount(irqCount_)) {
        const unsigned first = FirstIrq + (offset - IPR);
        for (unsigned i = 0; i < 4 && first + i < exceptionCount(); i++) {
            if ((laneMask >> (8 * i)) & 0xFF) {
                priority_[first + i] = static_cast<uint8_t>(written >> (8 * i)) & kImplementedPriorityBits;
            }
        }
        markChanged();
    } else if (offset == STIR) {
        const unsigned irq = STIR_INTID.in(written);
        if (irq < irqCount_) {
            setPending(FirstIrq + irq);
        }
    }
}

}  // namespace sim
