#include "sim/cpu/scb.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CPUID{0x00, "CPUID"};
constexpr Register ICSR{0x04, "ICSR"};
constexpr FieldSpec ICSR_VECTACTIVE = ICSR.field("VECTACTIVE", 0, 9, A::ReadOnly);
constexpr FieldSpec ICSR_RETTOBASE = ICSR.field("RETTOBASE", 11, 1, A::ReadOnly);
constexpr FieldSpec ICSR_VECTPENDING = ICSR.field("VECTPENDING", 12, 10, A::ReadOnly);
constexpr FieldSpec ICSR_ISRPENDING = ICSR.field("ISRPENDING", 22, 1, A::ReadOnly);
constexpr FieldSpec ICSR_PENDSTCLR = ICSR.field("PENDSTCLR", 25, 1, A::WriteOnly);
constexpr FieldSpec ICSR_PENDSTSET = ICSR.field("PENDSTSET", 26, 1, A::WriteOnly);
constexpr FieldSpec ICSR_PENDSVCLR = ICSR.field("PENDSVCLR", 27, 1, A::WriteOnly);
constexpr FieldSpec ICSR_PENDSVSET = ICSR.field("PENDSVSET", 28, 1, A::WriteOnly);
constexpr FieldSpec ICSR_NMIPENDSET = ICSR.field("NMIPENDSET", 31, 1, A::WriteOnly);
constexpr Register VTOR{0x08, "VTOR"};
// Writes need VECTKEY 0x05FA; reads show VECTKEYSTAT 0xFA05 in its place.
constexpr Register AIRCR{0x0C, "AIRCR"};
constexpr FieldSpec AIRCR_SYSRESETREQ = AIRCR.field("SYSRESETREQ", 2, 1, A::WriteOnly);
constexpr FieldSpec AIRCR_PRIGROUP = AIRCR.field("PRIGROUP", 8, 3, A::ReadWrite);
constexpr FieldSpec AIRCR_VECTKEY = AIRCR.field("VECTKEY", 16, 16, A::ReadOnly, 0xFA05);
constexpr uint32_t kVectKey = 0x05FA;
constexpr Register SCR{0x10, "SCR"};
constexpr FieldSpec SCR_SLEEPONEXIT = SCR.field("SLEEPONEXIT", 1, 1, A::ReadWrite);
constexpr Register CCR{0x14, "CCR"};
constexpr FieldSpec CCR_STKALIGN = CCR.field("STKALIGN", 9, 1, A::ReadWrite);
// The system handler priority bytes live in the NVIC; these show them.
constexpr Register SHPR1{0x18, "SHPR1"};
constexpr FieldSpec SHPR1_PRI_4 = SHPR1.field("PRI_4", 4, 4, A::ReadWrite);
constexpr FieldSpec SHPR1_PRI_5 = SHPR1.field("PRI_5", 12, 4, A::ReadWrite);
constexpr FieldSpec SHPR1_PRI_6 = SHPR1.field("PRI_6", 20, 4, A::ReadWrite);
constexpr Register SHPR2{0x1C, "SHPR2"};
constexpr FieldSpec SHPR2_PRI_11 = SHPR2.field("PRI_11", 28, 4, A::ReadWrite);
constexpr Register SHPR3{0x20, "SHPR3"};
constexpr FieldSpec SHPR3_PRI_12 = SHPR3.field("PRI_12", 4, 4, A::ReadWrite);
constexpr FieldSpec SHPR3_PRI_14 = SHPR3.field("PRI_14", 20, 4, A::ReadWrite);
constexpr FieldSpec SHPR3_PRI_15 = SHPR3.field("PRI_15", 28, 4, A::ReadWrite);
// The active and pended bits show the NVIC's state; writing them is not modelled.
constexpr Register SHCSR{0x24, "SHCSR"};
constexpr const char* kWrittenState = "a written active or pended state of a system exception";
constexpr FieldSpec SHCSR_MEMFAULTACT = SHCSR.unmodelled("MEMFAULTACT", 0, 1, kWrittenState);
constexpr FieldSpec SHCSR_BUSFAULTACT = SHCSR.unmodelled("BUSFAULTACT", 1, 1, kWrittenState);
constexpr FieldSpec SHCSR_USGFAULTACT = SHCSR.unmodelled("USGFAULTACT", 3, 1, kWrittenState);
constexpr FieldSpec SHCSR_SVCALLACT = SHCSR.unmodelled("SVCALLACT", 7, 1, kWrittenState);
constexpr FieldSpec SHCSR_MONITORACT = SHCSR.unmodelled("MONITORACT", 8, 1, kWrittenState);
constexpr FieldSpec SHCSR_PENDSVACT = SHCSR.unmodelled("PENDSVACT", 10, 1, kWrittenState);
constexpr FieldSpec SHCSR_SYSTICKACT = SHCSR.unmodelled("SYSTICKACT", 11, 1, kWrittenState);
constexpr FieldSpec SHCSR_USGFAULTPENDED = SHCSR.unmodelled("USGFAULTPENDED", 12, 1, kWrittenState);
constexpr FieldSpec SHCSR_MEMFAULTPENDED = SHCSR.unmodelled("MEMFAULTPENDED", 13, 1, kWrittenState);
constexpr FieldSpec SHCSR_BUSFAULTPENDED = SHCSR.unmodelled("BUSFAULTPENDED", 14, 1, kWrittenState);
constexpr FieldSpec SHCSR_SVCALLPENDED = SHCSR.unmodelled("SVCALLPENDED", 15, 1, kWrittenState);
constexpr FieldSpec SHCSR_MEMFAULTENA = SHCSR.field("MEMFAULTENA", 16, 1, A::ReadWrite);
constexpr FieldSpec SHCSR_BUSFAULTENA = SHCSR.field("BUSFAULTENA", 17, 1, A::ReadWrite);
constexpr FieldSpec SHCSR_USGFAULTENA = SHCSR.field("USGFAULTENA", 18, 1, A::ReadWrite);
constexpr Register CFSR{0x28, "CFSR"};
constexpr Register HFSR{0x2C, "HFSR"};
constexpr FieldSpec HFSR_FORCED = HFSR.field("FORCED", 30, 1, A::ClearOnWrite1);
constexpr Register MMFAR{0x34, "MMFAR"};
constexpr Register BFAR{0x38, "BFAR"};

// The priority byte of an exception (the field's whole byte: the NVIC keeps
// its four implemented bits).
uint8_t priorityByte(uint32_t value, const FieldSpec& field) { return static_cast<uint8_t>(value >> (field.lsb - 4)); }
uint32_t atPriorityByte(uint8_t priority, const FieldSpec& field) { return uint32_t{priority} << (field.lsb - 4); }

std::vector<RegisterSpec> layout()
{
    return {
        {CPUID, {CPUID.field("CPUID", 0, 32, A::ReadOnly, Scb::kCpuid)}},
        {ICSR,
         {ICSR_VECTACTIVE, ICSR_RETTOBASE, ICSR_VECTPENDING, ICSR_ISRPENDING, ICSR_PENDSTCLR, ICSR_PENDSTSET,
          ICSR_PENDSVCLR, ICSR_PENDSVSET, ICSR_NMIPENDSET}},
        {VTOR, {VTOR.field("TBLOFF", 7, 23, A::ReadWrite)}},
        {AIRCR,
         {AIRCR.field("VECTRESET", 0, 1, A::WriteOnly),
          AIRCR.field("VECTCLRACTIVE", 1, 1, A::WriteOnly),
          AIRCR_SYSRESETREQ,
          AIRCR_PRIGROUP,
          AIRCR.field("ENDIANNESS", 15, 1, A::ReadOnly),
          AIRCR_VECTKEY}},
        {SCR,
         {SCR_SLEEPONEXIT, SCR.unmodelled("SLEEPDEEP", 2, 1, "deep sleep (Stop and Standby modes)"), SCR.unmodelled("SEVONPEND", 4, 1, "WFE wake-ups from pending interrupts")}},
        // STKALIGN resets to 0 on r1p1: exception frames only 4-byte aligned.
        {CCR,
         {CCR.unmodelled("NONBASETHRDENA", 0, 1, "the return to Thread mode from a nested exception"),
          CCR.unmodelled("USERSETMPEND", 1, 1, "unprivileged writes to STIR"),
          CCR.unmodelled("UNALIGN_TRP", 3, 1, "the UsageFault on an unaligned access"),
          CCR.unmodelled("DIV_0_TRP", 4, 1, "the UsageFault on a division by zero"),
          CCR.unmodelled("BFHFNMIGN", 8, 1, "bus faults ignored in HardFault and NMI handlers"),
          CCR_STKALIGN}},
        {SHPR1, {SHPR1_PRI_4, SHPR1_PRI_5, SHPR1_PRI_6}},
        {SHPR2, {SHPR2_PRI_11}},
        {SHPR3, {SHPR3_PRI_12, SHPR3_PRI_14, SHPR3_PRI_15}},
        {SHCSR,
         {SHCSR_MEMFAULTACT, SHCSR_BUSFAULTACT, SHCSR_USGFAULTACT, SHCSR_SVCALLACT, SHCSR_MONITORACT,
          SHCSR_PENDSVACT, SHCSR_SYSTICKACT, SHCSR_USGFAULTPENDED, SHCSR_MEMFAULTPENDED, SHCSR_BUSFAULTPENDED,
          SHCSR_SVCALLPENDED, SHCSR_MEMFAULTENA, SHCSR_BUSFAULTENA, SHCSR_USGFAULTENA}},
        {CFSR, {CFSR.field("CFSR", 0, 32, A::ClearOnWrite1)}},
        {HFSR,
         {HFSR.field("VECTTBL", 1, 1, A::ClearOnWrite1), HFSR_FORCED, HFSR.field("DEBUGEVT", 31, 1, A::ClearOnWrite1)}},
        {MMFAR, {MMFAR.field("MMFAR", 0, 32, A::ReadWrite)}},
        {BFAR, {BFAR.field("BFAR", 0, 32, A::ReadWrite)}},
    };
}

}  // namespace

Scb::Scb(ModelContext& context, Nvic& nvic) : Peripheral("SCB", layout(), context), nvic_(nvic) {}

uint32_t Scb::vtor() const { return regs_.get(VTOR); }
bool Scb::stackAlign8() const { return regs_.isSet(CCR_STKALIGN); }
bool Scb::sleepOnExit() const { return regs_.isSet(SCR_SLEEPONEXIT); }

void Scb::recordFault(uint32_t cfsrBits, std::optional<uint32_t> busFaultAddress, bool escalated)
{
    regs_.set(CFSR, regs_.get(CFSR) | cfsrBits | (busFaultAddress ? kBfarValid : 0));
    if (busFaultAddress) {
        regs_.set(BFAR, *busFaultAddress);
    }
    if (escalated) {
        regs_.set(HFSR_FORCED, true);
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
        for (unsigned e = Nvic::FirstIrq; e < nvic_.exceptionCount(); e++) {
            irqPending = irqPending || nvic_.pending(e);
        }
        return ICSR_VECTACTIVE.place(activeException) | ICSR_RETTOBASE.place(nvic_.activeCount() <= 1) |
               ICSR_VECTPENDING.place(pendingException) | ICSR_ISRPENDING.place(irqPending) |
               ICSR_PENDSVSET.place(nvic_.pending(Nvic::PendSv)) | ICSR_PENDSTSET.place(nvic_.pending(Nvic::SysTick)) |
               ICSR_NMIPENDSET.place(nvic_.pending(Nvic::Nmi));
    }
    case AIRCR: return AIRCR_VECTKEY.place(AIRCR_VECTKEY.reset) | AIRCR_PRIGROUP.place(nvic_.priorityGroup());
    case SHPR1:
        return atPriorityByte(nvic_.systemPriority(Nvic::MemManage), SHPR1_PRI_4) |
               atPriorityByte(nvic_.systemPriority(Nvic::BusFault), SHPR1_PRI_5) |
               atPriorityByte(nvic_.systemPriority(Nvic::UsageFault), SHPR1_PRI_6);
    case SHPR2: return atPriorityByte(nvic_.systemPriority(Nvic::SvCall), SHPR2_PRI_11);
    case SHCSR: {
        struct Shown {
            unsigned exception;
            const FieldSpec& active;
            const FieldSpec* pended;
        };
        static const Shown shown[] = {{Nvic::MemManage, SHCSR_MEMFAULTACT, &SHCSR_MEMFAULTPENDED},
                                      {Nvic::BusFault, SHCSR_BUSFAULTACT, &SHCSR_BUSFAULTPENDED},
                                      {Nvic::UsageFault, SHCSR_USGFAULTACT, &SHCSR_USGFAULTPENDED},
                                      {Nvic::SvCall, SHCSR_SVCALLACT, &SHCSR_SVCALLPENDED},
                                      {Nvic::DebugMonitor, SHCSR_MONITORACT, nullptr},
                                      {Nvic::PendSv, SHCSR_PENDSVACT, nullptr},
                                      {Nvic::SysTick, SHCSR_SYSTICKACT, nullptr}};
        uint32_t value = regs_.get(SHCSR) & (SHCSR_MEMFAULTENA.mask() | SHCSR_BUSFAULTENA.mask() | SHCSR_USGFAULTENA.mask());
        for (const Shown& s : shown) {
            value |= s.active.place(nvic_.active(s.exception));
            value |= s.pended != nullptr ? s.pended->place(nvic_.pending(s.exception)) : 0;
        }
        return value;
    }
    case SHPR3:
        return atPriorityByte(nvic_.systemPriority(Nvic::DebugMonitor), SHPR3_PRI_12) |
               atPriorityByte(nvic_.systemPriority(Nvic::PendSv), SHPR3_PRI_14) |
               atPriorityByte(nvic_.systemPriority(Nvic::SysTick), SHPR3_PRI_15);
    default: return regs_.get(offset);
    }
}

void Scb::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (offset == AIRCR) {
        // Without the key the write is ignored.
        if (AIRCR_VECTKEY.in(value) != kVectKey || (laneMask & AIRCR_VECTKEY.mask()) != AIRCR_VECTKEY.mask()) {
            guestError("AIRCR", "AIRCR written without VECTKEY 0x05FA; ignored");
            return;
        }
        nvic_.setPriorityGroup(AIRCR_PRIGROUP.in(value));
        if (AIRCR_SYSRESETREQ.isSetIn(value) && systemResetRequest_) {
            systemResetRequest_();
        }
        return;
    }
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    switch (offset) {
    case ICSR:
        if (ICSR_PENDSVSET.isSetIn(w.written)) {
            nvic_.setPending(Nvic::PendSv);
        }
        if (ICSR_PENDSTSET.isSetIn(w.written)) {
            nvic_.setPending(Nvic::SysTick);
        }
        if (ICSR_NMIPENDSET.isSetIn(w.written)) {
            nvic_.setPending(Nvic::Nmi);
        }
        if (ICSR_PENDSVCLR.isSetIn(w.written)) {
            nvic_.clearPending(Nvic::PendSv);
        }
        if (ICSR_PENDSTCLR.isSetIn(w.written)) {
            nvic_.clearPending(Nvic::SysTick);
        }
        break;
    case SHPR1:
        nvic_.setSystemPriority(Nvic::MemManage, priorityByte(w.after, SHPR1_PRI_4));
        nvic_.setSystemPriority(Nvic::BusFault, priorityByte(w.after, SHPR1_PRI_5));
        nvic_.setSystemPriority(Nvic::UsageFault, priorityByte(w.after, SHPR1_PRI_6));
        break;
    case SHPR2: nvic_.setSystemPriority(Nvic::SvCall, priorityByte(w.after, SHPR2_PRI_11)); break;
    case SHCSR:
        nvic_.setFaultEnabled(Nvic::MemManage, SHCSR_MEMFAULTENA.isSetIn(w.after));
        nvic_.setFaultEnabled(Nvic::BusFault, SHCSR_BUSFAULTENA.isSetIn(w.after));
        nvic_.setFaultEnabled(Nvic::UsageFault, SHCSR_USGFAULTENA.isSetIn(w.after));
        break;
    case SHPR3:
        nvic_.setSystemPriority(Nvic::DebugMonitor, priorityByte(w.after, SHPR3_PRI_12));
        nvic_.setSystemPriority(Nvic::PendSv, priorityByte(w.after, SHPR3_PRI_14));
        nvic_.setSystemPriority(Nvic::SysTick, priorityByte(w.after, SHPR3_PRI_15));
        break;
    default: break;
    }
}

}  // namespace sim
