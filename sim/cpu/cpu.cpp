#include "sim/cpu/cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/cpu/cycle_cost.h"

namespace sim {

namespace {

// Unicorn reports these CPU exceptions through its interrupt hook (QEMU's
// numbering for ARM).
constexpr uint32_t kExcpUndefined = 1;
constexpr uint32_t kExcpSvc = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpDataAbort = 4;
constexpr uint32_t kExcpBreakpoint = 7;
constexpr uint32_t kExcpExceptionExit = 8;

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrIpsr = 0x1FF;
constexpr uint16_t kBranchToSelf = 0xE7FE;

void check(uc_err error, const char* what)
{
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(error));
    }
}

}  // namespace

Cpu::Cpu(ModelContext& context, SystemBus& bus, Nvic& nvic, Scb& scb)
    : context_(context), bus_(bus), nvic_(nvic), exceptions_(*this, nvic, scb), flash_(bus.flash()), sram_(bus.sram()),
      callReturnPage_(1024), blocks_(bus.flash(), kFlashBase, bus.sram(), kSramBase),
      pure_(bus.flash(), kFlashBase, bus.sram(), kSramBase, blocks_)
{
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
    // With BOOT0 low the flash is also seen at 0, where the core fetches the reset vector.
    check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map boot alias");
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
    check(uc_mem_map_ptr(uc_, SystemBus::kSystemMemoryBase, bus.systemMemory().size(), UC_PROT_READ,
                         bus.systemMemory().data()),
          "map system memory");
    for (size_t i = 0; i + 1 < callReturnPage_.size(); i += 2) {
        std::memcpy(&callReturnPage_[i], &kBranchToSelf, 2);
    }
    // Mapped without access: only call() opens it, so for the firmware it is
    // an address nothing answers (a bus fault), as on the chip.
    check(uc_mem_map_ptr(uc_, kCallReturn, callReturnPage_.size(), UC_PROT_NONE, callReturnPage_.data()),
          "map call return page");
    // The register windows, one region of the engine's for each area of the
    // memory map that has any: the engine hands every access to the bus,
    // which finds the window. Between windows nothing answers (unanswered()).
    for (const SystemBus::Span& region : bus.ioRegions()) {
        auto binding = std::make_unique<IoRegion>(IoRegion{this, region.base, region.size});
        check(uc_mmio_map(uc_, region.base, region.size, &Cpu::onIoRead, binding.get(), &Cpu::onIoWrite,
                          binding.get()),
              "map I/O");
        io_.push_back(std::move(binding));
    }

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::onCode), this, 1, 0), "code hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::onBlock), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::onInterrupt), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Cpu::onUnmapped),
                      this, 1, 0),
          "unmapped hook");
}

Cpu::~Cpu()
{
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

// An access between the windows of an I/O region: the bus fault the engine
// raises where nothing is mapped. Stopping the engine from here abandons the
// instruction (no register written, no base written back, the PC at the
// instruction); run() raises the fault as the engine's own.
bool Cpu::unanswered(uint32_t address, unsigned size, uc_err error)
{
    if (bus_.windowsCover(address, size)) {
        return false;
    }
    if (executing_ && unanswered_ == UC_ERR_OK) {
        faultAddress_ = address;
        faultAddressValid_ = true;
        unanswered_ = error;
        uc_emu_stop(uc_);
    }
    return true;
}

uint64_t Cpu::onIoRead(uc_engine*, uint64_t offset, unsigned size, void* user)
{
    const auto* region = static_cast<const IoRegion*>(user);
    Cpu* cpu = region->cpu;
    const uint32_t address = region->base + static_cast<uint32_t>(offset);
    if (cpu->unanswered(address, size, UC_ERR_READ_UNMAPPED)) {
        return 0;
    }
    cpu->settle();
    cpu->catchUp();
    if (cpu->executing_) {
        cpu->charge(cpu->busAccessCycles(address));
    }
    uint32_t value = 0;
    if (cpu->replay_ && cpu->replay_->executing && cpu->replay_->address == address) {
        value = cpu->replay_->value;
        cpu->replay_.reset();
    } else {
        value = cpu->bus_.read(address, size);
        if (!cpu->watchpoints_.empty() && cpu->watchHit(address, size, false)) {
            cpu->replay_ = ReadReplay{cpu->lastAddress_, address, value, false};
        }
    }
    cpu->updateHorizon();
    cpu->ioReads_[cpu->ioReadCount_++ % kIoReadsKept] = IoRead{address, value, size};
    return value;
}

void Cpu::onIoWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user)
{
    const auto* region = static_cast<const IoRegion*>(user);
    Cpu* cpu = region->cpu;
    const uint32_t address = region->base + static_cast<uint32_t>(offset);
    if (cpu->unanswered(address, size, UC_ERR_WRITE_UNMAPPED)) {
        return;
    }
    cpu->settle();
    cpu->catchUp();
    if (cpu->executing_) {
        cpu->charge(cpu->busAccessCycles(address));
    }
    // A watched write is not performed: the instruction is undone and
    // writes when it runs again.
    if (!cpu->watchpoints_.empty() && cpu->watchHit(address, size, true)) {
        return;
    }
    ++cpu->context_.stateChanges;
    cpu->bus_.write(address, size, static_cast<uint32_t>(value));
    cpu->updateHorizon();
}

void Cpu::writeFlash(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - kFlashBase));
    dropTranslatedCode();
}

// Wherever code can run from. Cheaper than the engine's whole flush, which
// clears its entire translation buffer.
void Cpu::dropTranslatedCode()
{
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
    uc_ctl_remove_cache(uc_, 0, kFlashSize);
    uc_ctl_remove_cache(uc_, kSramBase, kSramBase + kSramSize);
    pure_.dropTranslatedCode();
    blocks_.dropped();
    for (LoopVisit& visit : loopVisits_) {
        visit.idle.known = false;  // its code may be another now
    }
}

uint32_t Cpu::reg(int ucRegister) const
{
    uint32_t value = 0;
    uc_reg_read(uc_, ucRegister, &value);
    return value;
}

void Cpu::setReg(int ucRegister, uint32_t value)
{
    registerWrites_++;
    uc_reg_write(uc_, ucRegister, &value);
}

void Cpu::regs(const int* ucRegisters, uint32_t* values, size_t count) const
{
    std::array<void*, 20> out;
    assert(count <= out.size());
    for (size_t i = 0; i < count; i++) {
        out[i] = &values[i];
    }
    uc_reg_read_batch(uc_, const_cast<int*>(ucRegisters), out.data(), static_cast<int>(count));
}

void Cpu::setRegs(const int* ucRegisters, const uint32_t* values, size_t count)
{
    std::array<void*, 20> in;
    assert(count <= in.size());
    for (size_t i = 0; i < count; i++) {
        in[i] = const_cast<uint32_t*>(&values[i]);
    }
    registerWrites_++;
    uc_reg_write_batch(uc_, const_cast<int*>(ucRegisters), in.data(), static_cast<int>(count));
}

const uint8_t* Cpu::hostMemory(uint32_t address, size_t size) const { return bus_.hostMemory(address, size); }

bool Cpu::readMemory(uint32_t address, void* out, size_t size) const
{
    if (const uint8_t* bytes = hostMemory(address, size)) {
        std::memcpy(out, bytes, size);
        return true;
    }
    return reachable(address, size) && uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

bool Cpu::writeMemory(uint32_t address, const void* in, size_t size)
{
    // The engine's hooks do not see this write: let the idle detection know.
    memoryWrites_++;
    if (SystemBus::within(address, static_cast<int64_t>(size), kSramBase, kSramSize)) {
        std::memcpy(&sram_[address - kSramBase], in, size);
        if (ranFromSram_) {
            uc_ctl_remove_cache(uc_, address, address + static_cast<uint32_t>(size));
        }
        return true;
    }
    return reachable(address, size) && uc_mem_write(uc_, address, in, size) == UC_ERR_OK;
}

// The engine maps each I/O region whole; between its windows nothing answers.
bool Cpu::reachable(uint32_t address, size_t size) const
{
    for (const std::unique_ptr<IoRegion>& region : io_) {
        if (uint64_t{address} < uint64_t{region->base} + region->size && uint64_t{address} + size > region->base) {
            return bus_.windowsCover(address, size);
        }
    }
    return true;
}

bool Cpu::debugRead(uint32_t address, void* out, size_t size) const
{
    if (uint64_t{address} + size > 0x100000000ULL) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; i++) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        const std::optional<uint32_t> word = bus_.debuggerRead(at & ~3u);
        if (!word) {
            if (!readMemory(at, &bytes[i], 1)) {
                return false;
            }
            continue;
        }
        bytes[i] = static_cast<uint8_t>(*word >> (8 * (at & 3)));
    }
    return true;
}

bool Cpu::debugWrite(uint32_t address, const void* in, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(in);
    if (SystemBus::within(address, static_cast<int64_t>(size), kFlashBase, kFlashSize)) {
        writeFlash(address, std::vector<uint8_t>(bytes, bytes + size));
        return true;
    }
    if (SystemBus::within(address, static_cast<int64_t>(size), kSramBase, kSramSize)) {
        return writeMemory(address, in, size);
    }
    if (uint64_t{address} + size > 0x100000000ULL) {
        return false;
    }
    for (size_t i = 0; i < size; i++) {
        if (!bus_.ioWindowAt(address + static_cast<uint32_t>(i))) {
            return false;
        }
    }
    for (size_t i = 0; i < size;) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        unsigned chunk = 4;
        while ((at % chunk) != 0 || chunk > size - i) {
            chunk /= 2;
        }
        uint32_t value = 0;
        std::memcpy(&value, bytes + i, chunk);
        bus_.debuggerWrite(at, chunk, value);
        ++context_.stateChanges;
        i += chunk;
    }
    return true;
}

std::vector<Cpu::Region> Cpu::debuggerRegions() const
{
    std::vector<Region> regions = {
        Region{0, kFlashSize, Region::Kind::Rom}, Region{kFlashBase, kFlashSize, Region::Kind::Flash},
        Region{kSramBase, kSramSize, Region::Kind::Ram},
        Region{SystemBus::kSystemMemoryBase, SystemBus::kSystemMemorySize, Region::Kind::Rom}};
    for (const SystemBus::Span& span : bus_.ioSpans()) {
        regions.push_back(Region{span.base, span.size, Region::Kind::Ram});
    }
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
    std::vector<Region> joined;
    for (const Region& r : regions) {
        if (!joined.empty() && joined.back().kind == r.kind && r.kind != Region::Kind::Flash &&
            uint64_t{joined.back().base} + joined.back().size == r.base) {
            joined.back().size += r.size;
        } else {
            joined.push_back(r);
        }
    }
    return joined;
}

void Cpu::setBreakpoint(uint32_t address, bool on)
{
    const auto found = std::find(breakpoints_.begin(), breakpoints_.end(), address);
    if (on && found == breakpoints_.end()) {
        breakpoints_.push_back(address);
    } else if (!on && found != breakpoints_.end()) {
        breakpoints_.erase(found);
    }
}

bool Cpu::atBreakpoint(uint32_t address) const
{
    return (breakpoint_ && *breakpoint_ == address) ||
           std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end();
}

// Memory ranges are watched by engine hooks that exist only while the
// watchpoint does (the code translated before is dropped, so that its
// accesses reach the hook); a peripheral's registers by its I/O callbacks.
bool Cpu::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on)
{
    if (length == 0 || uint64_t{address} + length > 0x100000000ULL) {
        return false;
    }
    const uint32_t last = address + length - 1;
    if (!on) {
        const auto found = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
            return w.address == address && w.length == length && w.kind == kind;
        });
        if (found == watchpoints_.end()) {
            return false;
        }
        if (found->hook != 0) {
            uc_hook_del(uc_, found->hook);
            dropTranslatedCode();  // back to the fast path for memory accesses
        }
        watchpoints_.erase(found);
        return true;
    }
    if (const std::optional<SystemBus::Span> window = bus_.ioWindowAt(address)) {
        if (last - window->base >= window->size) {
            return false;
        }
        watchpoints_.push_back(Watchpoint{address, length, kind, 0});
        return true;
    }
    uint8_t probe = 0;
    if (!readMemory(address, &probe, 1) || !readMemory(last, &probe, 1) || bus_.ioWindowAt(last)) {
        return false;
    }
    const int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                      : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                                : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    uc_hook hook = 0;
    if (uc_hook_add(uc_, &hook, types, reinterpret_cast<void*>(&Cpu::onWatchedAccess), this, address, last) !=
        UC_ERR_OK) {
        return false;
    }
    dropTranslatedCode();
    watchpoints_.push_back(Watchpoint{address, length, kind, hook});
    return true;
}

void Cpu::onWatchedAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    auto* cpu = static_cast<Cpu*>(self);
    const bool write = type == UC_MEM_WRITE;
    const uint32_t at = static_cast<uint32_t>(address);
    if (!cpu->watchHit(at, static_cast<unsigned>(size), write) || !write) {
        return;
    }
    // The engine calls this before it stores: keep the bytes to put back.
    for (uint32_t i = 0; i < static_cast<uint32_t>(size); i++) {
        uint8_t before = 0;
        cpu->readMemory(at + i, &before, 1);
        cpu->undo_.memory.emplace_back(at + i, before);
    }
}

// True when the access touches a watchpoint of its kind; the run then stops
// before the next instruction, and the watched one is undone.
bool Cpu::watchHit(uint32_t address, unsigned size, bool write)
{
    if (watchResume_) {
        return false;
    }
    for (const Watchpoint& w : watchpoints_) {
        const bool kindMatches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        if (!kindMatches || address + size <= w.address || address >= w.address + w.length) {
            continue;
        }
        if (!stop_) {
            stop_ = Result{Stop::Watchpoint, "", std::max(address, w.address), w.kind};
        }
        uc_emu_stop(uc_);
        return true;
    }
    return false;
}

void Cpu::undoWatchedInstruction()
{
    static const int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                UC_ARM_REG_XPSR};
    for (size_t i = 0; i < 16; i++) {
        setReg(ids[i], undo_.registers[i]);
    }
    setReg(UC_ARM_REG_PC, undo_.pc | 1);
    for (auto it = undo_.memory.rbegin(); it != undo_.memory.rend(); ++it) {
        uc_mem_write(uc_, it->first, &it->second, 1);
    }
    undo_.memory.clear();
    current_ = undo_.current;
    next_ = undo_.next;
    instructions_ = undo_.instructions;
    cycles_ = undo_.cycles;
    lastAddress_ = undo_.lastAddress;
    it_ = undo_.it;
    if (replay_) {
        replay_->pc = undo_.pc;
    }
}

Cpu::Result Cpu::step(Time until)
{
    stepping_ = true;
    stepInstructions_ = instructions_;
    stepExceptionChanges_ = exceptions_.changes();
    Result result = run(until);
    stepping_ = false;
    return result;
}

// The core reads its first stack pointer and program counter from the table
// at address 0; everything else starts at its architectural reset value.
void Cpu::reset()
{
    uint32_t sp = 0;
    uint32_t pc = 0;
    std::memcpy(&sp, &flash_[0], 4);
    std::memcpy(&pc, &flash_[4], 4);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; r++) {
        setReg(r, 0);
    }
    setReg(UC_ARM_REG_XPSR, kXpsrThumb);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_CONTROL, 0);
    setReg(UC_ARM_REG_SP, sp & ~3u);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
    setReg(UC_ARM_REG_PC, pc | 1);
    next_ = current_ = context_.scheduler.now();
    lastAddress_ = kNoAddress;
    it_ = ItBlock{};
    eventRegister_ = false;
    sleepOnExit_ = false;
    parkDeadline_ = kNever;
    exceptions_.reset();
    for (LoopVisit& visit : loopVisits_) {
        visit.valid = false;
    }
    if ((pc & 1) == 0) {
        // Word 1 without the Thumb bit: the first fetch is a UsageFault (INVSTATE).
        raiseFault(UC_ERR_EXCEPTION, pc & ~1u);
    }
}

void Cpu::updateHorizon()
{
    closeFastPath();
    if (parkDeadline_ <= next_) {
        parkDeadline_ = kNever;
    }
    horizon_ = std::min({context_.scheduler.nextEventTime(), stopAt_, parkDeadline_});
}

// Brings the models up to the instruction that is accessing them.
void Cpu::catchUp() { context_.scheduler.runUntil(current_); }

uint64_t Cpu::stamp() const
{
    return memoryWrites_ + context_.stateChanges + context_.scheduler.firedEvents() + exceptions_.changes();
}

void Cpu::requestStop(Stop stop, std::string message)
{
    if (!stop_) {
        stop_ = Result{stop, std::move(message)};
    }
    // A debugger's halt at a handler's first instruction comes after the
    // entry has ended: nothing arriving while halted takes it over.
    if (stop == Stop::Breakpoint || stop == Stop::Stepped) {
        exceptions_.entryCompleted();
    }
    closeFastPath();
    uc_emu_stop(uc_);
}

Cpu::Result Cpu::run(Time until, std::optional<uint32_t> breakpoint)
{
    stopAt_ = until;
    breakpoint_ = breakpoint;
    checkBreakpoints_ = breakpoint_ || !breakpoints_.empty();
    stop_.reset();
    updateHorizon();
    resumedAtBreakpoint_ = checkBreakpoints_ && atBreakpoint(pc());
    if (watchResume_ && *watchResume_ != pc()) {
        watchResume_.reset();
    }
    if (next_ >= until) {
        return Result{Stop::TimeLimit, ""};
    }
    while (true) {
        faultAddressValid_ = false;
        closeFastPath();
        // No address can end the run: the hooks decide when it stops.
        executing_ = true;
        uc_err error = uc_emu_start(uc_, pc() | 1, 0xFFFFFFFF, 0, 0);
        executing_ = false;
        if (unanswered_ != UC_ERR_OK) {
            error = unanswered_;
            unanswered_ = UC_ERR_OK;
        }
        settle();
        if (handOver_) {
            handOver_ = false;
            runSecondEngine();
            continue;
        }
        if (systemResetRequested_) {
            systemResetRequested_ = false;
            systemReset_();
            continue;
        }
        if (stop_) {
            if (stop_->stop == Stop::Watchpoint) {
                undoWatchedInstruction();
                watchResume_ = pc();
            }
            return *stop_;
        }
        if (error == UC_ERR_OK) {
            return Result{Stop::Fault, "the CPU engine stopped without a reason at " + where(pc())};
        }
        raiseFault(error, pc());
        if (stop_) {
            return *stop_;
        }
    }
}

void Cpu::halt(Time until)
{
    if (until > next_) {
        context_.scheduler.runUntil(until);
        next_ = current_ = until;
    }
}

// The fast path: an instruction of a plain stretch of the block, within the budget.
void Cpu::onCode(uc_engine*, uint64_t address, uint32_t, void* self)
{
    auto* cpu = static_cast<Cpu*>(self);
    const uint32_t offset = static_cast<uint32_t>(address) - cpu->blockStart_;
    if (offset < cpu->fastEnd_) {
        cpu->fastLast_ = offset;
        return;
    }
    cpu->slowInstruction(static_cast<uint32_t>(address));
}

void Cpu::slowInstruction(uint32_t address)
{
    settle();
    instruction(address);
}

// The instructions run on the fast path since fastFrom_, up to fastLast_,
// counted: their cycles from the block's running sums (the first one's
// less when it pipelined after the block before), the time of the last one.
// The fast path closes: whoever settles goes on on the slow path.
void Cpu::settle()
{
    if (fastLast_ == kNoOffset) {
        return;
    }
    const uint32_t from = fastFrom_ >> 1;
    const uint32_t last = fastLast_ >> 1;
    const unsigned lastCycles = blockCycles_[last] - pipelinedAt(fastLast_);
    const uint64_t cycles =
        blockCyclesBefore_[last] + blockCycles_[last] - blockCyclesBefore_[from] - pipelinedAt(fastFrom_);
    current_ = next_ + (cycles - lastCycles) * period_;
    next_ += cycles * period_;
    cycles_ += cycles;
    instructions_ += blockCountBefore_[last] + 1 - blockCountBefore_[from];
    budget_ = budget_ > cycles ? budget_ - cycles : 0;
    lastAddress_ = blockStart_ + fastLast_;
    fastLast_ = kNoOffset;
    fastEnd_ = 0;  // to be opened again from the next instruction
}

// The fast path from the instruction at `from` in the block: up to the
// first one that would start when the budget is spent.
void Cpu::openFastPath(uint32_t from)
{
    fastFrom_ = from;
    fastEnd_ = 0;
    if (budget_ == 0 || from >= blockSize_ || blockPlainUntil_[from >> 1] <= from) {
        return;
    }
    const uint32_t until = blockPlainUntil_[from >> 1];
    const uint32_t* before = blockCyclesBefore_;
    const uint32_t* end = before + until / 2;
    const uint64_t spent = before[from >> 1] + pipelinedAt(from) + budget_;
    if (*end < spent) {
        fastEnd_ = until;
        return;
    }
    fastEnd_ = static_cast<uint32_t>(std::lower_bound(before + (from >> 1), end + 1, spent) - before) * 2;
}

// The cycle the block's first instruction saves when it pipelined after the
// instruction before the block; none for any other offset.
unsigned Cpu::pipelinedAt(uint32_t offset) const { return offset == 0 ? firstDiscount_ : 0; }

void Cpu::closeFastPath()
{
    budget_ = 0;
    fastEnd_ = 0;
}

void Cpu::onBlock(uc_engine*, uint64_t address, uint32_t size, void* self)
{
    auto* cpu = static_cast<Cpu*>(self);
    cpu->settle();
    const auto at = static_cast<uint32_t>(address);
    const TranslatedBlocks::Block& block = cpu->blocks_.at(at, size);
    cpu->blockStart_ = block.address;
    cpu->blockSize_ = block.size;
    cpu->blockCycles_ = block.cycles.data();
    cpu->blockCyclesBefore_ = block.cyclesBefore.data();
    cpu->blockCountBefore_ = block.countBefore.data();
    cpu->blockPlainUntil_ = block.plainUntil.data();
    cpu->firstDiscount_ = 0;
    cpu->fastEnd_ = 0;
    if (cpu->lastAddress_ != kNoAddress && cpu->exceptions_.changes() == cpu->flowChanges_) {
        cpu->enterBlock(block);
    }
    cpu->flow_ = block.exit;
    cpu->flowChanges_ = cpu->exceptions_.changes();
    // Memory may change: told here, once per block, rather than by a hook on
    // every store, which would send every access through the engine's slow
    // path. A loop that stores is never taken for idle.
    if (block.stores) {
        cpu->memoryWrites_++;
    }
    // The first instruction on the fast path too, unless it is a loop's head
    // the idle detector must look at; a computing loop's head may hand the
    // core over to the second engine (its first instruction stops the core's).
    if (cpu->budget_ != 0 && block.size != 0 && block.plainUntil[0] != 0 &&
        (block.address > cpu->lastAddress_ || cpu->passesLoopHead(block.address))) {
        if (block.address <= cpu->lastAddress_ && cpu->handsOver(block)) {
            cpu->handOver_ = true;
            return;
        }
        cpu->openFastPath(0);
    }
}

// A stretch on the second engine is worth its hand-over (the registers both
// ways, a copy of SRAM) only with this much time before the next event.
// Nothing is handed over once code ran from SRAM: the second engine's stores
// would not drop the core's translations of it.
bool Cpu::handsOver(const TranslatedBlocks::Block& block)
{
    constexpr uint64_t kLeastBudget = 4096;
    return secondEngine_ && block.pure && budget_ >= kLeastBudget && exceptions_.current() == 0 && !ranFromSram_ &&
           pure_.startsAt(block.address);
}

// From the block the core entered, as far as the second engine goes; the
// core then runs on from where it stopped, or from here when it was undone.
void Cpu::runSecondEngine()
{
    PureEngine::Registers registers;
    regs(PureEngine::kRegisterIds.data(), registers.data(), registers.size());
    PureEngine::Ledger ledger;
    ledger.next = next_;
    ledger.current = current_;
    ledger.instructions = instructions_;
    ledger.cycles = cycles_;
    ledger.memoryWrites = memoryWrites_;
    ledger.enteredAfter = enteredAfter_;
    ledger.lastAddress = lastAddress_;
    ledger.flow = flow_;
    ledger.budget = (horizon_ - next_ - 1) / period_ + 1;
    ledger.firstPipelined = firstDiscount_;
    if (!pure_.run(registers, ledger, period_)) {
        return;
    }
    setRegs(PureEngine::kRegisterIds.data(), registers.data(), registers.size());
    next_ = ledger.next;
    current_ = ledger.current;
    instructions_ = ledger.instructions;
    cycles_ = ledger.cycles;
    memoryWrites_ = ledger.memoryWrites;
    enteredAfter_ = ledger.enteredAfter;
    lastAddress_ = ledger.lastAddress;
    flow_ = ledger.flow;
}

// The block follows the instruction run last, with no exception between:
// the end of the block before, or an instruction inside it (a run resumed
// there, which is left straight on). A run resumed at the block before its
// first instruction ran enters it again: nothing is charged twice.
void Cpu::enterBlock(const TranslatedBlocks::Block& block)
{
    TranslatedBlocks::Exit before = flow_;
    if (lastAddress_ != flow_.last) {
        const uint16_t halfword = halfwordAt(lastAddress_);
        before = TranslatedBlocks::Exit{lastAddress_, lastAddress_ + thumb::instructionSize(halfword),
                                        instructionCost(halfword, halfwordAt(lastAddress_ + 2)), false};
    }
    const TranslatedBlocks::Entry entry = TranslatedBlocks::entering(before, block);
    firstDiscount_ = entry.pipelined;
    if (instructions_ == enteredAfter_) {
        return;
    }
    enteredAfter_ = instructions_;
    charge(entry.cycles);
    budget_ = budget_ > entry.cycles ? budget_ - entry.cycles : 0;
}

bool Cpu::passesLoopHead(uint32_t address)
{
    if (address == lastAddress_ || lastAddress_ == kNoAddress) {
        return false;  // a branch to itself, or the first instruction
    }
    return !idleSkipping_ || passLoopHead(address);
}

// After an instruction on the slow path: how many may follow on the fast
// path, which checks nothing but the horizon.
void Cpu::grantBudget(uint32_t nextOffset)
{
    if (stop_ || systemResetRequested_ || stepping_ || checkBreakpoints_ || !watchpoints_.empty() || watchResume_ ||
        replay_ || sleepOnExit_ || nvic_.changed() || it_.count > 0 || period_ == 0 || next_ >= horizon_) {
        closeFastPath();
        return;
    }
    budget_ = (horizon_ - next_ - 1) / period_ + 1;  // the cycles that start before the horizon
    openFastPath(nextOffset);
}

void Cpu::requestSystemReset()
{
    if (systemReset_) {
        systemResetRequested_ = true;
        closeFastPath();
        uc_emu_stop(uc_);
    }
}

void Cpu::instruction(uint32_t address)
{
    closeFastPath();
    if (stop_ || systemResetRequested_ || handOver_) {
        uc_emu_stop(uc_);
        return;
    }
    // An instruction whose condition failed takes one cycle.
    if (const unsigned skipped = passOverSkipped(address)) {
        charge(skipped);
        countPassedOver(skipped);
    }
    if (address == kCallReturn) {
        requestStop(Stop::CallReturned);
        return;
    }
    if (stepping_ && (instructions_ != stepInstructions_ || exceptions_.changes() != stepExceptionChanges_)) {
        requestStop(Stop::Stepped);
        return;
    }
    // A branch to itself: in a handler, stuck for good (nothing of equal
    // priority can pre-empt it); in Thread mode, parked.
    const bool branchToSelf = address == lastAddress_;
    if (branchToSelf && exceptions_.current() != 0) {
        const unsigned exception = exceptions_.current();
        const std::string& lastFault = exceptions_.lastFault();
        char message[200];
        std::snprintf(message, sizeof message, "stuck in %s (a branch to itself) handling %s (exception %u)%s",
                      where(address).c_str(), ExceptionModel::name(exception), exception,
                      lastFault.empty() ? "" : (", raised by " + lastFault).c_str());
        requestStop(Stop::Fault, message);
        return;
    }
    // A single step runs one instruction, never whole passes.
    const bool loopHead = idleSkipping_ && !stepping_ && address <= lastAddress_ && lastAddress_ != kNoAddress;
    std::array<uint32_t, 16> registers;
    bool registersRead = false;
    if (loopHead) {
        // Events due before this pass fire first, so that the idle detector
        // sees what they changed now rather than a pass later. Nothing
        // between here and where they would fire otherwise looks at them:
        // the park of a branch to itself or sleep on exit is judged first.
        if (next_ >= horizon_ && next_ < stopAt_ && !branchToSelf && !sleepOnExit_) {
            context_.scheduler.runUntil(next_);
            updateHorizon();
        }
        registersRead = skipIdlePasses(address, registers);
    }
    // The park is judged after any skip, at the time the pass starts, as it
    // would be had every pass run.
    if (branchToSelf && stopOnPark_ && parkEnds(false, false)) {
        requestStop(Stop::Parked);
        return;
    }
    if (sleepOnExit_) {
        if (!sleep(address, true, false)) {
            return;  // still asleep when the run resumes
        }
        sleepOnExit_ = false;
        // The return restored the IT state of the frame, which is none: an
        // exception is only taken outside an IT block. A skipped IT block at
        // the end of the handler must not hold back the wake-up exception.
        it_.count = 0;
    }
    const Time t = next_;
    if (t >= horizon_) {
        if (t >= stopAt_) {
            requestStop(Stop::TimeLimit);
            return;
        }
        context_.scheduler.runUntil(t);
        updateHorizon();
    }
    if (checkBreakpoints_ && !resumedAtBreakpoint_ && atBreakpoint(address)) {
        requestStop(Stop::Breakpoint);
        return;
    }
    resumedAtBreakpoint_ = false;
    if (nvic_.changed() && takePendingException(address)) {
        return;
    }
    exceptions_.entryCompleted();
    if (!watchpoints_.empty()) {
        undo_.pc = address;
        readLoopRegisters(undo_.registers);
        undo_.current = current_;
        undo_.next = next_;
        undo_.instructions = instructions_;
        undo_.cycles = cycles_;
        undo_.lastAddress = lastAddress_;
        undo_.it = it_;
        undo_.memory.clear();
    }
    if (watchResume_ && *watchResume_ != address) {
        watchResume_.reset();
    }
    if (replay_) {
        // The replayed read belongs to the instruction that was undone, if it is the one that runs now.
        if (replay_->executing || replay_->pc != address) {
            replay_.reset();
        } else {
            replay_->executing = true;
        }
    }
    if (address - kSramBase < kSramSize) {
        ranFromSram_ = true;
    }
    const uint16_t halfword = halfwordAt(address);
    if (thumb::mayStore(halfword)) {
        memoryWrites_++;
    }
    if (thumb::isThumb16Hint(halfword) || thumb::isThumb32Hint(halfword)) {
        const Hint hint = hintAt(address, halfword);
        if (hint.kind == Hint::Sev) {
            eventRegister_ = true;
        } else if (hint.kind != Hint::Other) {
            waitFor(hint, address, t);
            return;
        }
    }
    completeItInstruction();
    if (thumb::isIt(halfword)) {
        beginItBlock(address, halfword);
    }
    if (loopHead) {
        rememberLoopVisit(address, registersRead ? &registers : nullptr);
    }
    const unsigned cycles = cyclesAt(address);
    current_ = t;
    next_ = t + cycles * period_;
    cycles_ += cycles;
    instructions_++;
    lastAddress_ = address;
    grantBudget(address + thumb::instructionSize(halfword) - blockStart_);
}

// Instructions counted before the one at hand without being run here (IT
// instructions whose condition failed, idle passes skipped): a block entered
// just before them is still entered, so that a run stopping before the
// instruction at hand and resuming there does not charge its entry again.
void Cpu::countPassedOver(uint64_t count)
{
    if (enteredAfter_ == instructions_) {
        enteredAfter_ += count;
    }
    instructions_ += count;
}

void Cpu::charge(unsigned cycles)
{
    next_ += cycles * period_;
    cycles_ += cycles;
}

// The instruction's cycles as its block was decoded with; a divide's from
// its operands (about to be read by the instruction).
unsigned Cpu::cyclesAt(uint32_t address) const
{
    const uint32_t offset = address - blockStart_;
    if (offset < blockSize_ && blockCycles_[offset >> 1] != TranslatedBlocks::kFromOperands) {
        return blockCycles_[offset >> 1] - pipelinedAt(offset);
    }
    const uint16_t first = halfwordAt(address);
    const uint16_t second = halfwordAt(address + 2);
    const InstructionCost cost = instructionCost(first, second);
    if (!cost.divide) {
        return cost.cycles;
    }
    std::array<uint32_t, 16> registers;
    readLoopRegisters(registers);
    const bool isSigned = ((first >> 4) & 7) == 1;
    return divideCycles(registers[first & 0xF], registers[second & 0xF], isSigned);
}

// The peripheral space by bus (RM0008 "Memory map": APB1 from 0x40000000,
// APB2 from 0x40010000, AHB from 0x40018000), the bit-band alias of the
// space included. An APB transfer takes two cycles of the bus's clock (a
// setup and an access phase, AMBA APB); they are added whole to the core's
// own cycles, the AHB-to-APB bridge's part included, the longer reckoning.
unsigned Cpu::busAccessCycles(uint32_t address) const
{
    constexpr uint32_t kPeripheralBase = SystemBus::kPeripheralBase;
    constexpr uint32_t kApb2Base = 0x40010000;
    constexpr uint32_t kAhbBase = 0x40018000;
    uint32_t target = address;
    if (address - SystemBus::kPeripheralAlias < SystemBus::kPeripheralSize * 32) {
        target = kPeripheralBase + ((address - SystemBus::kPeripheralAlias) >> 5);
    }
    if (target - kPeripheralBase < kApb2Base - kPeripheralBase) {
        return busAccessCycles_[0];
    }
    return target - kApb2Base < kAhbBase - kApb2Base ? busAccessCycles_[1] : 0;
}

uint16_t Cpu::halfwordAt(uint32_t address) const
{
    uint16_t halfword = 0;
    if (const uint8_t* bytes = hostMemory(address, 2)) {
        std::memcpy(&halfword, bytes, 2);
    }
    return halfword;
}

// The hints (ARMv7-M A6.2.5, A6.3.4; A7.7.261, A7.7.262, A7.7.129): 16-bit
// 0xBFx0 is a hint only with the mask (bits 3:0) 0000 -- any other mask makes
// 0xBFxy an IT instruction, however its low byte looks -- and its bits 7:4
// select NOP, YIELD, WFE, WFI or SEV. The 32-bit form is 0xF3AF followed by
// 10(0)0(0)000 and the hint number in bits 7:0; with a should-be-zero bit set
// it is UNPREDICTABLE, and the engine does not take it for a hint, so neither
// do we.
Cpu::Hint Cpu::hintAt(uint32_t address, uint16_t halfword) const
{
    unsigned op = 0;
    unsigned size = 2;
    if (thumb::isThumb32Hint(halfword)) {
        const uint16_t second = halfwordAt(address + 2);
        size = 4;
        if ((second & 0xFF00) != 0x8000) {
            return Hint{Hint::Other, size};
        }
        op = second & 0xFF;
    } else if (thumb::isThumb16Hint(halfword)) {
        op = (halfword >> 4) & 0xF;
    } else {
        return Hint{Hint::Other, size};
    }
    switch (op) {
    case 2: return Hint{Hint::Wfe, size};
    case 3: return Hint{Hint::Wfi, size};
    case 4: return Hint{Hint::Sev, size};
    default: return Hint{Hint::Other, size};
    }
}

// WFI sleeps until an exception would be taken were PRIMASK clear; WFE
// clears the event register if it was set, else sleeps until an exception
// would be taken or an event arrives, which it consumes (ARMv7-M B1.5.19). Unicorn cannot run either, so the
// instruction completes here.
void Cpu::waitFor(const Hint& hint, uint32_t address, Time start)
{
    if (hint.kind == Hint::Wfe && eventRegister_) {
        eventRegister_ = false;
    } else if (!sleep(address, hint.kind == Hint::Wfi, hint.kind == Hint::Wfe)) {
        return;
    }
    completeItInstruction();
    current_ = start;
    next_ = std::max(next_, start + period_);
    cycles_++;
    instructions_++;
    lastAddress_ = address;
    setReg(UC_ARM_REG_PC, (address + hint.size) | 1);
}

// Asleep, the core runs no instruction: time goes from event to event until
// an exception could be taken. False if the run stops first; the core then
// stays at `address`, to sleep again when the run resumes. Asleep in Thread
// mode, the core is parked: the park rule may end the run at any event.
bool Cpu::sleep(uint32_t address, bool ignorePrimask, bool wakeOnEvent)
{
    Nvic::Masks masks = exceptions_.masks();
    masks.primask = masks.primask && !ignorePrimask;
    while (nvic_.pendingToTake(masks) == 0) {
        if (wakeOnEvent && eventRegister_) {
            eventRegister_ = false;
            return true;
        }
        const Time event = context_.scheduler.nextEventTime();
        if (stopOnPark_ && exceptions_.current() == 0 && parkEnds(true, event == kNever)) {
            requestStop(Stop::Parked);
            setReg(UC_ARM_REG_PC, address | 1);
            return false;
        }
        const Time wake = std::min(event, parkDeadline_);
        if (wake >= stopAt_) {
            next_ = std::max(next_, stopAt_);
            requestStop(Stop::TimeLimit);
            setReg(UC_ARM_REG_PC, address | 1);
            return false;
        }
        next_ = std::max(next_, wake);
        context_.scheduler.runUntil(next_);
        updateHorizon();
        if (systemResetRequested_) {
            setReg(UC_ARM_REG_PC, address | 1);  // a watchdog's reset ends the sleep
            return false;
        }
    }
    return true;
}

// A park ends the run when the park rule says so. Without a rule (and inside
// call()), a branch to itself always does; a sleeping core only when nothing
// is left that could wake it.
bool Cpu::parkEnds(bool asleep, bool noEventLeft)
{
    if (parkRule_ && !calling_) {
        const Time endsFrom = parkRule_(next_);
        if (endsFrom <= next_) {
            return true;
        }
        parkDeadline_ = endsFrom;
        updateHorizon();
        return false;
    }
    return asleep ? noEventLeft : true;
}

// IT (encoding 0xBFxy, mask y != 0) makes the next one to four instructions
// conditional: as many as the mask has bits down to its lowest set one. A
// branch may only be the block's last (ARMv7-M A7.3.3), so the block's
// instructions lie one after the other.
void Cpu::beginItBlock(uint32_t address, uint16_t halfword)
{
    const unsigned mask = halfword & 0xF;
    it_.count = (mask & 1) ? 4 : (mask & 2) ? 3 : (mask & 4) ? 2 : 1;
    it_.reached = 0;
    uint32_t at = address + 2;
    for (unsigned k = 0; k < it_.count; k++) {
        it_.slots[k] = at;
        at += thumb::instructionSize(halfwordAt(at));
    }
    it_.end = at;
}

// The core is at `address`: the instructions of the block between the last
// one run and this one failed their condition. Returns how many. Leaving the
// block anywhere but its end (an exception entry, a branch taken at its last
// instruction) passes over nothing. The same address again (a run resumed
// before its instruction completed) counts nothing twice.
unsigned Cpu::passOverSkipped(uint32_t address)
{
    if (it_.count == 0) {
        return 0;
    }
    for (unsigned k = it_.reached; k < it_.count; k++) {
        if (it_.slots[k] == address) {
            const unsigned skipped = k - it_.reached;
            it_.reached = k;
            return skipped;
        }
    }
    const unsigned skipped = address == it_.end ? it_.count - it_.reached : 0;
    it_.count = 0;
    return skipped;
}

void Cpu::completeItInstruction()
{
    if (it_.count > 0) {
        it_.reached++;
    }
}

void Cpu::readLoopRegisters(std::array<uint32_t, 16>& registers) const
{
    static const int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
                                UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10,
                                UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_XPSR};
    regs(ids, registers.data(), registers.size());
}

// Called at the head of a loop pass. If the previous pass from this address
// left every register as it found it and changed no state anywhere (memory,
// models, exceptions), the next passes will do the same until an event; they
// are skipped, whole, up to that event. The registers are read only when no
// state changed since the last pass from here: a loop that changes something
// on every pass (a handler storing what it read) costs no register reads,
// and one whose registers keep changing is looked at less and less often.
// True if `registers` now holds the registers at the loop head.
bool Cpu::skipIdlePasses(uint32_t address, std::array<uint32_t, 16>& registers)
{
    constexpr unsigned kMostMisses = 10;
    LoopVisit* visit = loopVisitAt(address);
    if (visit != nullptr && onlyEventsSinceIdle(*visit) && repeatsIdlePass(*visit)) {
        registers = visit->registers;
        skipsAfterQuietEvents_++;
        skipPasses(visit->idle.time, visit->idle.instructions, visit->idle.cycles);
        return true;
    }
    if (visit == nullptr || !needsRegisters(*visit)) {
        return false;
    }
    readLoopRegisters(registers);
    if (!visit->registersKnown) {
        return true;
    }
    if (visit->registers != registers) {
        pure_.markComputing(address);
        visit->misses = std::min(visit->misses + 1, kMostMisses);
        visit->holdOff = uint64_t{1} << visit->misses;
        return true;
    }
    rememberIdlePass(*visit, registers);
    skipPasses(visit->idle.time, visit->idle.instructions, visit->idle.cycles);
    return true;
}

// Whole passes of `pass`, as many as start before the horizon.
void Cpu::skipPasses(Time pass, uint64_t passInstructions, uint64_t passCycles)
{
    if (pass == 0 || horizon_ <= next_ || horizon_ == kNever) {
        return;
    }
    const uint64_t passes = (horizon_ - next_) / pass;
    next_ += passes * pass;
    countPassedOver(passes * passInstructions);
    cycles_ += passes * passCycles;
}

// The stamp without the fired events: what changes when the core, the
// models' registers or memory change, or an exception comes or goes.
uint64_t Cpu::quietStamp() const
{
    return memoryWrites_ + registerWrites_ + context_.stateChanges + exceptions_.changes();
}

// The `n`th peripheral read of the core, still kept.
const Cpu::IoRead& Cpu::ioRead(uint64_t n) const { return ioReads_[n % kIoReadsKept]; }

// Whether events have fired since the visit and nothing but events happened
// since the loop's idle pass was found (no memory, no register of the core
// or of a model changed, no exception came or went).
bool Cpu::onlyEventsSinceIdle(const LoopVisit& visit) const
{
    return visit.stamp != stamp() && visit.idle.known && quietStamp() == visit.idle.quiet;
}

// The pass since the visit, which changed nothing, is kept as the loop's idle pass.
void Cpu::rememberIdlePass(LoopVisit& visit, const std::array<uint32_t, 16>& registers)
{
    IdlePass& idle = visit.idle;
    const uint64_t reads = ioReadCount_ - visit.ioReads;
    idle.known = reads <= kIdleReads;
    idle.registers = registers;
    idle.quiet = quietStamp();
    idle.period = period_;
    idle.time = next_ - visit.time;
    idle.instructions = instructions_ - visit.instructions;
    idle.cycles = cycles_ - visit.cycles;
    idle.readCount = static_cast<unsigned>(std::min<uint64_t>(reads, kIdleReads));
    for (unsigned i = 0; i < idle.readCount; i++) {
        idle.reads[i] = ioRead(visit.ioReads + i);
        idle.seen[i] = bus_.debuggerRead(idle.reads[i].address & ~3u);
    }
}

// After events alone (onlyEventsSinceIdle), whether the pass since the visit
// repeated the loop's idle pass and the next ones will too: the clock kept
// its period; the visit started from its registers, the pass read what it
// read and took as long; and the registers it read look to a debugger as
// they did (nothing the idle loop reads moves with time alone). No debugger
// stop may be skipped past: none is set.
bool Cpu::repeatsIdlePass(const LoopVisit& visit) const
{
    const IdlePass& idle = visit.idle;
    if (!visit.registersKnown || visit.registers != idle.registers || period_ != idle.period || nvic_.changed() ||
        checkBreakpoints_ || !watchpoints_.empty()) {
        return false;
    }
    if (next_ - visit.time != idle.time || instructions_ - visit.instructions != idle.instructions ||
        cycles_ - visit.cycles != idle.cycles || ioReadCount_ - visit.ioReads != idle.readCount) {
        return false;
    }
    for (unsigned i = 0; i < idle.readCount; i++) {
        if (!(ioRead(visit.ioReads + i) == idle.reads[i]) ||
            bus_.debuggerRead(idle.reads[i].address & ~3u) != idle.seen[i]) {
            return false;
        }
    }
    return true;
}

// Whether the pass from this loop head may be idle, so that its registers
// must be read; if not, the visit is brought up to date: a changed state
// starts the back-off afresh, a held-off loop comes one pass nearer a look.
// A loop that stored and changed nothing else, or whose registers keep
// changing, computes.
bool Cpu::needsRegisters(LoopVisit& visit)
{
    if (visit.stamp != stamp()) {
        if (visit.memoryWrites != memoryWrites_ && visit.stamp - visit.memoryWrites == stamp() - memoryWrites_) {
            pure_.markComputing(visit.address);
        }
        visit.misses = 0;
        visit.holdOff = 0;
        return false;
    }
    if (visit.holdOff > 0) {
        pure_.markComputing(visit.address);
        visit.holdOff--;
        return false;
    }
    return true;
}

// A loop's head on the fast path: true when the idle detector needs no
// registers here; the visit is then remembered as the slow path would.
bool Cpu::passLoopHead(uint32_t address)
{
    LoopVisit* visit = loopVisitAt(address);
    if (visit == nullptr) {
        rememberLoopVisit(address, nullptr);
        return true;
    }
    const bool heldOff = visit->stamp == stamp() && visit->holdOff > 0;
    // Events alone since the loop was found idle: the slow path looks at once.
    if (onlyEventsSinceIdle(*visit)) {
        return false;
    }
    if (needsRegisters(*visit)) {
        return false;
    }
    if (heldOff) {
        // Nothing changed: only the registers of the pass are unknown (the
        // time and counts of a visit are read only with them).
        visit->registersKnown = false;
        return true;
    }
    rememberLoopVisit(address, nullptr);
    return true;
}

// The visit remembered for a loop head, if any; the one found last is
// looked at first.
Cpu::LoopVisit* Cpu::loopVisitAt(uint32_t address)
{
    LoopVisit& latest = loopVisits_[latestLoopVisit_];
    if (latest.valid && latest.address == address) {
        return &latest;
    }
    for (size_t i = 0; i < loopVisits_.size(); i++) {
        if (loopVisits_[i].valid && loopVisits_[i].address == address) {
            latestLoopVisit_ = i;
            return &loopVisits_[i];
        }
    }
    return nullptr;
}

// `registers` is null when they were not read: the next pass from here then
// reads them, and the one after can be skipped.
void Cpu::rememberLoopVisit(uint32_t address, const std::array<uint32_t, 16>* registers)
{
    LoopVisit* slot = loopVisitAt(address);
    if (slot == nullptr) {
        latestLoopVisit_ = nextLoopVisit_;
        slot = &loopVisits_[nextLoopVisit_];
        nextLoopVisit_ = (nextLoopVisit_ + 1) % loopVisits_.size();
        slot->misses = 0;
        slot->holdOff = 0;
        slot->idle.known = false;
    }
    slot->address = address;
    slot->registersKnown = registers != nullptr;
    if (registers != nullptr) {
        slot->registers = *registers;
    }
    slot->stamp = stamp();
    slot->memoryWrites = memoryWrites_;
    slot->ioReads = ioReadCount_;
    slot->instructions = instructions_;
    slot->cycles = cycles_;
    slot->time = next_;
    slot->valid = true;
}

bool Cpu::onUnmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self)
{
    auto* cpu = static_cast<Cpu*>(self);
    cpu->faultAddress_ = static_cast<uint32_t>(address);
    cpu->faultAddressValid_ = true;
    return false;
}

std::string Cpu::where(uint32_t address) const
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x", address);
    const std::string symbol = describe_ ? describe_(address) : "";
    return symbol.empty() ? std::string(text) : symbol + " (" + text + ")";
}

// Corner cut: the core may take an interrupt between the instructions of an
// IT block; here it waits until the block has ended (at most four
// instructions), as the engine cannot be redirected in the middle of one.
bool Cpu::takePendingException(uint32_t returnAddress)
{
    if (it_.count > 0) {
        return false;
    }
    ExceptionModel::Outcome outcome;
    const bool taken = exceptions_.takePending(returnAddress, outcome);
    if (outcome.lateArrival) {
        chargeLateVectorFetch();
    }
    apply(outcome);
    return taken;
}

// The late exception's vector fetch and the pipeline's refill from its
// handler take what a tail-chain's do, counted from when it pended; what of it
// overlaps the stacking under way is hidden.
void Cpu::chargeLateVectorFetch()
{
    const unsigned fetch = ExceptionModel::kTailChainCycles + blocks_.flashWaitStates();
    const Time ready = nvic_.pendedAt(exceptions_.current()) + fetch * period_;
    if (ready > next_ && period_ != 0) {
        charge(static_cast<unsigned>((ready - next_ + period_ - 1) / period_));
    }
}

// The exception model's cycles assume memory without wait states; with
// them, the vector read (entry, tail-chain) or the fetch of the code returned
// to (return) waits for the flash once more.
void Cpu::apply(const ExceptionModel::Outcome& outcome)
{
    if (outcome.cycles != 0) {
        charge(outcome.cycles + blocks_.flashWaitStates());
    }
    if (!outcome.lockup.empty()) {
        requestStop(Stop::Fault, outcome.lockup);
    }
}

void Cpu::onInterrupt(uc_engine*, uint32_t number, void* self)
{
    auto* cpu = static_cast<Cpu*>(self);
    cpu->settle();
    cpu->closeFastPath();
    if (cpu->stop_ && cpu->stop_->stop == Stop::Watchpoint) {
        return;  // the instruction is undone
    }
    const uint32_t pc = cpu->pc();
    switch (number) {
    case kExcpExceptionExit: {
        const ExceptionModel::Outcome outcome = cpu->exceptions_.exceptionReturn(pc | 1);
        cpu->apply(outcome);
        // An exception return sets the event register (ARMv7-M B1.5.18).
        cpu->eventRegister_ = true;
        cpu->sleepOnExit_ = outcome.sleepOnExit;
        break;
    }
    case kExcpSvc:
        cpu->nvic_.setPending(Nvic::SvCall);
        if (!cpu->takePendingException(pc)) {
            cpu->apply(cpu->exceptions_.untakenSupervisorCall(
                "an SVC at " + cpu->where(pc - 2) + " that could not be taken", pc));
        }
        break;
    case kExcpBreakpoint:
        cpu->apply(cpu->exceptions_.breakpointInstruction("a BKPT instruction at " + cpu->where(pc), pc));
        break;
    case kExcpUndefined: cpu->raiseFault(UC_ERR_INSN_INVALID, pc); break;
    case kExcpPrefetchAbort: cpu->raiseFault(UC_ERR_FETCH_UNMAPPED, pc); break;
    case kExcpDataAbort: cpu->raiseFault(UC_ERR_READ_UNMAPPED, pc); break;
    default: cpu->raiseFault(UC_ERR_EXCEPTION, pc); break;
    }
}

bool Cpu::executeNever(uint32_t address) { return (address >= 0x40000000 && address < 0x60000000) || address >= 0xA0000000; }

// A fault the engine reported, described in the core's terms (the fault
// status bits and, for a data access, the bus fault address).
void Cpu::raiseFault(uc_err error, uint32_t faultPc)
{
    uint32_t cfsr = 0;
    std::string what;
    char text[120];
    switch (error) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_PROT:
        cfsr = Scb::kPreciseErr;
        std::snprintf(text, sizeof text, "a bus fault %s 0x%08x at %s",
                      error == UC_ERR_READ_UNMAPPED || error == UC_ERR_READ_PROT ? "reading" : "writing",
                      faultAddress_, where(faultPc).c_str());
        what = text;
        break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
        // The default memory map makes the peripheral, device and system
        // regions execute-never: a fetch there is a MemManage fault.
        if (executeNever(faultPc)) {
            cfsr = Scb::kIaccViol;
            std::snprintf(text, sizeof text, "an instruction fetch from execute-never 0x%08x", faultPc);
        } else {
            cfsr = Scb::kIbusErr;
            std::snprintf(text, sizeof text, "a bus fault fetching an instruction at 0x%08x", faultPc);
        }
        what = text;
        break;
    case UC_ERR_INSN_INVALID:
        cfsr = Scb::kUndefInstr;
        what = "an undefined instruction at " + where(faultPc);
        break;
    default:
        cfsr = Scb::kInvState;
        what = exceptions_.lastFault().empty()
                   ? std::string("a usage fault (") + uc_strerror(error) + ") at " + where(faultPc)
                   : exceptions_.lastFault();
        break;
    }
    const bool dataFault = cfsr == Scb::kPreciseErr;
    apply(exceptions_.fault(cfsr, std::move(what), faultPc,
                            dataFault && faultAddressValid_ ? std::optional<uint32_t>(faultAddress_) : std::nullopt));
}

StatusOr<uint32_t> Cpu::call(uint32_t function, const std::vector<uint32_t>& args, Time limit)
{
    static const int saved[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                UC_ARM_REG_PC, UC_ARM_REG_XPSR};
    constexpr size_t kSaved = sizeof saved / sizeof saved[0];
    uint32_t context[kSaved];
    for (size_t i = 0; i < kSaved; i++) {
        context[i] = reg(saved[i]);
    }
    if ((context[kSaved - 1] & kXpsrIpsr) != 0) {
        return Status::error("a function can only be called from Thread mode");
    }
    for (size_t i = 0; i < args.size() && i < 4; i++) {
        setReg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    }
    // Below the interrupted code's stack, 8-byte aligned as the AAPCS wants;
    // arguments after the fourth go on the stack.
    const uint32_t stackArgs = args.size() > 4 ? static_cast<uint32_t>(args.size() - 4) : 0;
    const uint32_t sp = (context[13] - 64 - 4 * stackArgs) & ~7u;
    for (uint32_t i = 0; i < stackArgs; i++) {
        writeMemory(sp + 4 * i, &args[4 + i], 4);
    }
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_LR, kCallReturn | 1);
    setReg(UC_ARM_REG_PC, function | 1);
    const bool stopOnPark = stopOnPark_;
    stopOnPark_ = true;
    calling_ = true;
    const uint32_t lastAddress = lastAddress_;
    lastAddress_ = kNoAddress;
    check(uc_mem_protect(uc_, kCallReturn, callReturnPage_.size(), UC_PROT_READ | UC_PROT_EXEC), "open call return");
    const Result result = run(next_ + limit);
    check(uc_mem_protect(uc_, kCallReturn, callReturnPage_.size(), UC_PROT_NONE), "close call return");
    stopOnPark_ = stopOnPark;
    calling_ = false;
    if (result.stop != Stop::CallReturned) {
        switch (result.stop) {
        case Stop::TimeLimit: return Status::error("did not return in time");
        case Stop::Parked: return Status::error("parked (a branch to itself) instead of returning");
        default: return Status::error(result.message.empty() ? "stopped before it returned" : result.message);
        }
    }
    const uint32_t value = reg(UC_ARM_REG_R0);
    for (size_t i = 0; i < kSaved; i++) {
        setReg(saved[i], context[i]);
    }
    lastAddress_ = lastAddress;
    return value;
}

}  // namespace sim
