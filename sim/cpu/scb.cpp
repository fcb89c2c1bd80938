#include "sim/cpu/scb.h"

namespace sim {

namespace {

constexpr uint32_t CPUID = 0x00;
constexpr uint32_t ICSR = 0x04;
constexpr uint32_t VTOR = 0x08;
constexpr uint32_t AIRCR = 0x0C;
constexpr uint32_t SCR = 0x10;
constexpr uint32_t CCR = 0x14;
constexpr uint32_t SHPR1 = 0x18;
constexpr uint32_t SHPR2 = 0x1C;
constexpr uint32_t SHPR3 = 0x20;
constexpr uint32_t SHCSR = 0x24;
constexpr uint32_t CFSR = 0x28;
constexpr uint32_t HFSR = 0x2C;
constexpr uint32_t BFAR = 0x38;

constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t ICSR_PENDSVSET = 1u << 28;
constexpr uint32_t ICSR_NMIPENDSET = 1u << 31;
constexpr uint32_t AIRCR_VECTKEY = 0x05FA0000;
constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA050000;
constexpr uint32_t AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t CCR_STKALIGN = 1u << 9;
constexpr uint32_t SCR_SLEEPONEXIT = 1u << 1;
constexpr unsigned SHCSR_MEMFAULTENA = 16;

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CPUID, "CPUID", {{"CPUID", 0, 32, A::ReadOnly, Scb::kCpuid}}},
        {ICSR, "ICSR",
         {{"VECTACTIVE", 0, 9, A::ReadOnly},
          {"RETTOBASE", 11, 1, A::ReadOnly},
          {"VECTPENDING", 12, 10, A::ReadOnly},
          {"ISRPENDING", 22, 1, A::ReadOnly},
          {"PENDSTCLR", 25, 1, A::WriteOnly},
          {"PENDSTSET", 26, 1, A::WriteOnly},
          {"PENDSVCLR", 27, 1, A::WriteOnly},
          {"PENDSVSET", 28, 1, A::WriteOnly},
          {"NMIPENDSET", 31, 1, A::WriteOnly}}},
        {VTOR, "VTOR", {{"TBLOFF", 7, 23, A::ReadWrite}}},
        {AIRCR, "AIRCR",
         {{"VECTRESET", 0, 1, A::WriteOnly},
          {"VECTCLRACTIVE", 1, 1, A::WriteOnly},
          {"SYSRESETREQ", 2, 1, A::WriteOnly},
          {"PRIGROUP", 8, 3, A::ReadWrite},
          {"ENDIANNESS", 15, 1, A::ReadOnly},
          {"VECTKEY", 16, 16, A::ReadOnly, 0xFA05}}},
        {SCR, "SCR", {{"SLEEPONEXIT", 1, 1, A::ReadWrite}, {"SLEEPDEEP", 2, 1, A::Unmodelled}, {"SEVONPEND", 4, 1, A::Unmodelled}}},
        // STKALIGN resets to 0 on r1p1: exception frames only 4-byte aligned.
        {CCR, "CCR",
         {{"NONBASETHRDENA", 0, 1, A::Unmodelled},
          {"USERSETMPEND", 1, 1, A::Unmodelled},
          {"UNALIGN_TRP", 3, 1, A::Unmodelled},
          {"DIV_0_TRP", 4, 1, A::Unmodelled},
          {"BFHFNMIGN", 8, 1, A::Unmodelled},
          {"STKALIGN", 9, 1, A::ReadWrite}}},
        {SHPR1, "SHPR1", {{"PRI_4", 4, 4, A::ReadWrite}, {"PRI_5", 12, 4, A::ReadWrite}, {"PRI_6", 20, 4, A::ReadWrite}}},
        {SHPR2, "SHPR2", {{"PRI_11", 28, 4, A::ReadWrite}}},
        {SHPR3, "SHPR3", {{"PRI_12", 4, 4, A::ReadWrite}, {"PRI_14", 20, 4, A::ReadWrite}, {"PRI_15", 28, 4, A::ReadWrite}}},
        // The active and pended bits show the NVIC's state; writing them is not modelled.
        {SHCSR, "SHCSR",
         {{"ACTIVE_PENDED", 0, 16, A::Unmodelled},
          {"MEMFAULTENA", 16, 1, A::ReadWrite},
          {"BUSFAULTENA", 17, 1, A::ReadWrite},
          {"USGFAULTENA", 18, 1, A::ReadWrite}}},
        {CFSR, "CFSR", {{"CFSR", 0, 32, A::ClearOnWrite1}}},
        {HFSR, "HFSR", {{"VECTTBL", 1, 1, A::ClearOnWrite1}, {"FORCED", 30, 1, A::ClearOnWrite1}, {"DEBUGEVT", 31, 1, A::ClearOnWrite1}}},
        {0x34, "MMFAR", {{"MMFAR", 0, 32, A::ReadWrite}}},
        {BFAR, "BFAR", {{"BFAR", 0, 32, A::ReadWrite}}},
    };
}

}  // namespace

Scb::Scb(ModelContext& context, Nvic& nvic) : Peripheral("SCB", layout(), context), nvic_(nvic) {}

uint32_t Scb::vtor() const { return regs_.get(VTOR); }
bool Scb::stackAlign8() const { return regs_.test(CCR, CCR_STKALIGN); }
bool Scb::sleepOnExit() const { return regs_.test(SCR, SCR_SLEEPONEXIT); }

void Scb::recordFault(uint32_t cfsrBits, std::optional<uint32_t> busFaultAddress, bool escalated)
{
    regs_.set(CFSR, regs_.get(CFSR) | cfsrBits | (busFaultAddress ? kBfarValid : 0));
    if (busFaultAddress) {
        regs_.set(BFAR, *busFaultAddress);
    }
    if (escalated) {
        regs_.assign(HFSR, kForced, true);
    }
}

// Every declared register reads without side effects: the software read is
// the debugger's view.
uint32_t Scb::readRegister(uint32_t offset) { return regs_.has(offset) ? debuggerRead(offset) : regs_.read(offset); }

uint32_t Scb::debuggerRead(uint32_t offset) const
{
    switch (offset) {
    case ICSR: {
        const unsigned activeException = nvic_.running();
        const unsigned pendingException = nvic_.highestPending();
        bool irqPending = false;
        for (unsigned e = Nvic::FirstIrq; e < Nvic::kExceptionCount; e++) {
            irqPending = irqPending || nvic_.pending(e);
        }
        return activeException | (nvic_.activeCount() <= 1 ? 1u << 11 : 0) | (pendingException << 12) |
               (irqPending ? 1u << 22 : 0) | (nvic_.pending(Nvic::PendSv) ? ICSR_PENDSVSET : 0) |
               (nvic_.pending(Nvic::SysTick) ? ICSR_PENDSTSET : 0) |
               (nvic_.pending(Nvic::Nmi) ? ICSR_NMIPENDSET : 0);
    }
    case AIRCR: return AIRCR_VECTKEYSTAT | (nvic_.priorityGroup() << 8);
    case SHPR1:
        return nvic_.systemPriority(Nvic::MemManage) | (nvic_.systemPriority(Nvic::BusFault) << 8) |
               (nvic_.systemPriority(Nvic::UsageFault) << 16);
    case SHPR2: return static_cast<uint32_t>(nvic_.systemPriority(Nvic::SvCall)) << 24;
    case SHCSR: {
        // Active bits 0 (MemManage), 1 (BusFault), 3 (UsageFault), 7 (SVCall), 8 (DebugMonitor),
        // 10 (PendSV), 11 (SysTick); pended bits 12 (UsageFault), 13 (MemManage), 14 (BusFault), 15 (SVCall).
        static const struct {
            unsigned exception;
            unsigned activeBit;
            int pendedBit;
        } bits[] = {{Nvic::MemManage, 0, 13}, {Nvic::BusFault, 1, 14}, {Nvic::UsageFault, 3, 12},
                    {Nvic::SvCall, 7, 15},    {Nvic::DebugMonitor, 8, -1}, {Nvic::PendSv, 10, -1},
                    {Nvic::SysTick, 11, -1}};
        uint32_t value = regs_.get(SHCSR) & (7u << SHCSR_MEMFAULTENA);
        for (const auto& b : bits) {
            value |= nvic_.active(b.exception) ? 1u << b.activeBit : 0;
            value |= b.pendedBit >= 0 && nvic_.pending(b.exception) ? 1u << b.pendedBit : 0;
        }
        return value;
    }
    case SHPR3:
        return nvic_.systemPriority(Nvic::DebugMonitor) | (nvic_.systemPriority(Nvic::PendSv) << 16) |
               (static_cast<uint32_t>(nvic_.systemPriority(Nvic::SysTick)) << 24);
    default: return regs_.get(offset);
    }
}

void Scb::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (offset == AIRCR) {
        // Without the key the write is ignored.
        if ((value & 0xFFFF0000u) != AIRCR_VECTKEY || (laneMask & 0xFFFF0000u) != 0xFFFF0000u) {
            guestError("AIRCR", "AIRCR written without VECTKEY 0x05FA; ignored");
            return;
        }
        nvic_.setPriorityGroup((value >> 8) & 7);
        if ((value & AIRCR_SYSRESETREQ) != 0 && systemResetRequest_) {
            systemResetRequest_();
        }
        return;
    }
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    switch (offset) {
    case ICSR:
        if ((w.written & ICSR_PENDSVSET) != 0) {
            nvic_.setPending(Nvic::PendSv);
        }
        if ((w.written & ICSR_PENDSTSET) != 0) {
            nvic_.setPending(Nvic::SysTick);
        }
        if ((w.written & ICSR_NMIPENDSET) != 0) {
            nvic_.setPending(Nvic::Nmi);
        }
        if ((w.written & ICSR_PENDSVCLR) != 0) {
            nvic_.clearPending(Nvic::PendSv);
        }
        if ((w.written & ICSR_PENDSTCLR) != 0) {
            nvic_.clearPending(Nvic::SysTick);
        }
        break;
    case SHPR1:
        nvic_.setSystemPriority(Nvic::MemManage, static_cast<uint8_t>(w.after));
        nvic_.setSystemPriority(Nvic::BusFault, static_cast<uint8_t>(w.after >> 8));
        nvic_.setSystemPriority(Nvic::UsageFault, static_cast<uint8_t>(w.after >> 16));
        break;
    case SHPR2: nvic_.setSystemPriority(Nvic::SvCall, static_cast<uint8_t>(w.after >> 24)); break;
    case SHCSR:
        for (unsigned fault = 0; fault < 3; fault++) {
            nvic_.setFaultEnabled(Nvic::MemManage + fault, ((w.after >> (SHCSR_MEMFAULTENA + fault)) & 1) != 0);
        }
        break;
    case SHPR3:
        nvic_.setSystemPriority(Nvic::DebugMonitor, static_cast<uint8_t>(w.after));
        nvic_.setSystemPriority(Nvic::PendSv, static_cast<uint8_t>(w.after >> 16));
        nvic_.setSystemPriority(Nvic::SysTick, static_cast<uint8_t>(w.after >> 24));
        break;
    default: break;
    }
}

}  // namespace sim
