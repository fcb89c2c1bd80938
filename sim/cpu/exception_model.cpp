#include "sim/cpu/exception_model.h"

#include <cstdio>

#include "sim/cpu/cpu.h"

namespace sim {

namespace {

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrFrameAligned = 1u << 9;
constexpr uint32_t kXpsrFlags = 0xF8000000;  // N Z C V Q
constexpr uint32_t kXpsrIpsr = 0x1FF;
constexpr uint32_t kFrameSize = 32;
constexpr uint32_t kControlSpsel = 1u << 1;

bool frameInSram(int64_t address) { return SystemBus::within(address, kFrameSize, Cpu::kSramBase, Cpu::kSramSize); }

}  // namespace

ExceptionModel::ExceptionModel(Cpu& cpu, Nvic& nvic, Scb& scb) : cpu_(cpu), nvic_(nvic), scb_(scb) {}

const char* ExceptionModel::name(unsigned exception)
{
    switch (exception) {
    case Nvic::Nmi: return "NMI";
    case Nvic::HardFault: return "HardFault";
    case Nvic::MemManage: return "MemManage";
    case Nvic::BusFault: return "BusFault";
    case Nvic::UsageFault: return "UsageFault";
    case Nvic::SvCall: return "SVCall";
    case Nvic::DebugMonitor: return "DebugMonitor";
    case Nvic::PendSv: return "PendSV";
    case Nvic::SysTick: return "SysTick";
    default: return "IRQ";
    }
}

unsigned ExceptionModel::current() const { return cpu_.reg(UC_ARM_REG_XPSR) & kXpsrIpsr; }

Nvic::Masks ExceptionModel::masks() const
{
    static const int maskRegisters[3] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};
    uint32_t values[3];
    cpu_.regs(maskRegisters, values, 3);
    return Nvic::Masks{(values[0] & 1) != 0, static_cast<uint8_t>(values[1]), (values[2] & 1) != 0};
}

bool ExceptionModel::takePending(uint32_t returnAddress, Outcome& outcome)
{
    // The masks are read from the engine only when something could be taken
    // without them.
    const unsigned unmasked = nvic_.pendingToTake(Nvic::Masks{});
    const unsigned exception = unmasked != 0 ? nvic_.pendingToTake(masks()) : 0;
    // Held back by PRIMASK, BASEPRI or FAULTMASK only: keep looking until an
    // instruction lowers the mask.
    if (!(exception == 0 && unmasked != 0)) {
        nvic_.clearChanged();
    }
    if (exception == 0) {
        return false;
    }
    if (entering_ != 0) {
        lateArrival(exception, outcome);
        return true;
    }
    enter(exception, returnAddress, outcome);
    return true;
}

// Late arrival (Cortex-M3 TRM, exception model; ARMv7-M B1.5.6): an
// exception more urgent than the one being entered, pended before that
// handler's first instruction executes, is taken in its place. The frame
// already stacked is the same for both, so the stacking goes on; the new
// exception's vector is fetched instead, and the one entered first stays
// pending, to be tail-chained when the late one returns. The time the new
// vector fetch takes is the core's to charge (Outcome::lateArrival).
void ExceptionModel::lateArrival(unsigned exception, Outcome& outcome)
{
    nvic_.deactivate(entering_);
    nvic_.setPending(entering_);
    uint32_t vector = 0;
    cpu_.readMemory(scb_.vtor() + 4 * exception, &vector, 4);
    cpu_.setReg(UC_ARM_REG_XPSR, (cpu_.reg(UC_ARM_REG_XPSR) & ~kXpsrIpsr) | exception);
    nvic_.activate(exception);
    changes_++;
    entering_ = exception;
    outcome.lateArrival = true;
    branchToHandler(exception, vector, outcome);
}

ExceptionModel::Outcome ExceptionModel::enter(unsigned exception, uint32_t returnAddress)
{
    Outcome outcome;
    enter(exception, returnAddress, outcome);
    return outcome;
}

// Exception entry (ARMv7-M B1.5.6): R0-R3, R12, LR, the return address and
// xPSR are pushed on the stack in use (the process stack in Thread mode with
// CONTROL.SPSEL set, else the main stack), 8-byte aligned only when
// CCR.STKALIGN asks for it (xPSR bit 9 records the padding); LR gets
// EXC_RETURN; the handler runs on the main stack with the IT state cleared;
// its address comes from the table at VTOR.
//
// Unicorn banks SP itself: in Thread mode with SPSEL set, SP is the process
// stack; writing CONTROL in Thread mode or IPSR switches the bank.
void ExceptionModel::enter(unsigned exception, uint32_t returnAddress, Outcome& outcome)
{
    static const int entryRegisters[9] = {UC_ARM_REG_R0,   UC_ARM_REG_R1, UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R12,
                                          UC_ARM_REG_LR,   UC_ARM_REG_XPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
    uint32_t context[9];
    cpu_.regs(entryRegisters, context, 9);
    const uint32_t xpsr = context[6];
    const bool fromHandler = (xpsr & kXpsrIpsr) != 0;
    const uint32_t control = context[8];
    const bool processStack = !fromHandler && (control & kControlSpsel) != 0;
    const uint32_t stackPointer = context[7];
    int64_t frameAddress = stackPointer;
    uint32_t padding = 0;
    if (scb_.stackAlign8() && (stackPointer & 4) != 0) {
        frameAddress -= 4;
        padding = kXpsrFrameAligned;
    }
    frameAddress -= kFrameSize;
    const uint32_t frame[8] = {context[0], context[1], context[2],          context[3],
                               context[4], context[5], returnAddress & ~1u, xpsr | padding};
    if (!frameInSram(frameAddress)) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "lockup: the stack pointer 0x%08x leaves no room in SRAM for the frame of exception %u (%s)",
                      stackPointer, exception, name(exception));
        outcome.lockup = message;
        return;
    }
    const uint32_t sp = static_cast<uint32_t>(frameAddress);
    cpu_.writeMemory(sp, frame, sizeof frame);
    changes_++;

    uint32_t vector = 0;
    const uint32_t vectorAddress = scb_.vtor() + 4 * exception;
    if (!cpu_.readMemory(vectorAddress, &vector, 4)) {
        char message[120];
        std::snprintf(message, sizeof message, "lockup: the vector of exception %u at 0x%08x cannot be read",
                      exception, vectorAddress);
        outcome.lockup = message;
        return;
    }
    // SP first: from the process stack it still names the process stack,
    // which takes the frame; clearing SPSEL then runs the handler on the
    // main stack.
    const uint32_t excReturn = fromHandler ? kExcReturnHandler : processStack ? kExcReturnThreadPsp : kExcReturnThreadMsp;
    const uint32_t handlerXpsr = (xpsr & kXpsrFlags) | kXpsrThumb | exception;
    if (processStack) {
        static const int fromProcess[4] = {UC_ARM_REG_SP, UC_ARM_REG_CONTROL, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
        const uint32_t values[4] = {sp, control & ~kControlSpsel, excReturn, handlerXpsr};
        cpu_.setRegs(fromProcess, values, 4);
    } else {
        static const int fromMain[3] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
        const uint32_t values[3] = {sp, excReturn, handlerXpsr};
        cpu_.setRegs(fromMain, values, 3);
    }
    nvic_.activate(exception);
    changes_++;
    entering_ = exception;
    outcome.cycles += kEntryCycles;
    branchToHandler(exception, vector, outcome);
}

// A handler address without the Thumb bit faults on its first fetch
// (INVSTATE), which escalates to HardFault; in HardFault itself, a lockup.
void ExceptionModel::branchToHandler(unsigned exception, uint32_t vector, Outcome& outcome)
{
    if ((vector & 1) == 0) {
        lastFault_ = "a vector without the Thumb bit for exception " + std::to_string(exception);
        if (exception == Nvic::HardFault) {
            outcome.lockup = "lockup: the HardFault vector has no Thumb bit";
            return;
        }
        scb_.recordFault(Scb::kInvState, std::nullopt, true);
        enter(Nvic::HardFault, vector, outcome);
        return;
    }
    cpu_.setReg(UC_ARM_REG_PC, vector | 1);
}

// Exception return (ARMv7-M B1.5.8): the returning exception is deactivated
// and FAULTMASK cleared (except on a return from NMI); a pending exception
// that may pre-empt the context returned to is entered directly
// (tail-chaining, LR unchanged); otherwise the frame is popped from the stack
// EXC_RETURN names, and Thread mode resumes on that stack.
ExceptionModel::Outcome ExceptionModel::exceptionReturn(uint32_t excReturn)
{
    const unsigned returning = current();
    if (excReturn != kExcReturnHandler && excReturn != kExcReturnThreadMsp && excReturn != kExcReturnThreadPsp) {
        lastFault_ = "an invalid EXC_RETURN value";
        return fault(Scb::kInvPc, lastFault_, cpu_.reg(UC_ARM_REG_LR), std::nullopt);
    }
    nvic_.deactivate(returning);
    if (returning != Nvic::Nmi) {
        cpu_.setReg(UC_ARM_REG_FAULTMASK, 0);
    }
    changes_++;
    Outcome outcome;
    const unsigned next = nvic_.pendingToTake(masks());
    if (next != 0) {
        uint32_t vector = 0;
        cpu_.readMemory(scb_.vtor() + 4 * next, &vector, 4);
        cpu_.setReg(UC_ARM_REG_XPSR, (cpu_.reg(UC_ARM_REG_XPSR) & ~kXpsrIpsr) | next);
        cpu_.setReg(UC_ARM_REG_LR, excReturn);
        nvic_.activate(next);
        outcome.cycles += kTailChainCycles;
        branchToHandler(next, vector, outcome);
        return outcome;
    }
    const bool processStack = excReturn == kExcReturnThreadPsp;
    const int stack = processStack ? UC_ARM_REG_PSP : UC_ARM_REG_SP;
    const int stackAndControl[2] = {stack, UC_ARM_REG_CONTROL};
    uint32_t stackAndControlValues[2];
    cpu_.regs(stackAndControl, stackAndControlValues, 2);
    const uint32_t sp = stackAndControlValues[0];
    if (!frameInSram(sp)) {
        char message[120];
        std::snprintf(message, sizeof message, "lockup: exception return cannot unstack a frame at SP 0x%08x", sp);
        outcome.lockup = message;
        return outcome;
    }
    uint32_t frame[8] = {};
    cpu_.readMemory(sp, frame, sizeof frame);
    // The frame's registers, the stack popped, xPSR (back to Thread mode or
    // the handler returned to), and last SPSEL for the process stack.
    const int restored[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,     UC_ARM_REG_R12,
                             UC_ARM_REG_LR, stack,         UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL};
    const uint32_t popped = sp + kFrameSize + ((frame[7] & kXpsrFrameAligned) != 0 ? 4 : 0);
    const uint32_t values[9] = {frame[0], frame[1], frame[2],          frame[3], frame[4], frame[5], popped,
                                frame[7] & ~kXpsrFrameAligned, stackAndControlValues[1] | kControlSpsel};
    cpu_.setRegs(restored, values, processStack ? 9 : 8);
    outcome.cycles += kExitCycles;
    outcome.sleepOnExit = excReturn != kExcReturnHandler && scb_.sleepOnExit();
    cpu_.setReg(UC_ARM_REG_PC, frame[6] | 1);
    return outcome;
}

// A fault enters its own handler (MemManage, BusFault or UsageFault, by its
// status bits) when that is enabled in SHCSR and its priority can pre-empt;
// otherwise it escalates to HardFault (HFSR.FORCED), or locks the core up if
// HardFault or NMI is already running (ARMv7-M B1.5.15).
ExceptionModel::Outcome ExceptionModel::fault(uint32_t cfsr, std::string what, uint32_t returnAddress,
                                              std::optional<uint32_t> busFaultAddress)
{
    lastFault_ = std::move(what);
    const unsigned own = (cfsr & 0xFF) != 0 ? Nvic::MemManage : (cfsr & 0xFF00) != 0 ? Nvic::BusFault : Nvic::UsageFault;
    if (nvic_.enabled(own) && nvic_.groupPriority(own) < nvic_.executionPriority(masks())) {
        scb_.recordFault(cfsr, busFaultAddress, false);
        return enter(own, returnAddress);
    }
    if (nvic_.active(Nvic::HardFault) || nvic_.active(Nvic::Nmi)) {
        Outcome outcome;
        outcome.lockup = "lockup: " + lastFault_ + " while handling a fault";
        return outcome;
    }
    scb_.recordFault(cfsr, busFaultAddress, true);
    return enter(Nvic::HardFault, returnAddress);
}

ExceptionModel::Outcome ExceptionModel::untakenSupervisorCall(std::string what, uint32_t returnAddress)
{
    lastFault_ = std::move(what);
    return enter(Nvic::HardFault, returnAddress);
}

ExceptionModel::Outcome ExceptionModel::breakpointInstruction(std::string what, uint32_t returnAddress)
{
    lastFault_ = std::move(what);
    scb_.recordFault(0, std::nullopt, true);
    return enter(Nvic::HardFault, returnAddress);
}

}  // namespace sim
