#include "sim/cpu/pure_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// A stretch that ends sooner than this without its budget spent was not
// worth the hand-over (the registers both ways and the copy of SRAM).
constexpr uint64_t kShortStretch = 512;
constexpr unsigned kMostMisses = 12;
// What an undone stretch may cost at most: the cycles between checkpoints.
constexpr uint64_t kCheckpointCycles = 65536;
// The passes a loop is found computing on before it starts a stretch.
constexpr uint32_t kPassesBeforeStretches = 1024;
// The pairs of blocks a stretch keeps the steps of.
constexpr size_t kSteps = 4096;

void check(uc_err error, const char* what)
{
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string("Unicorn (second engine): ") + what + ": " + uc_strerror(error));
    }
}

}  // namespace

const std::array<int, PureEngine::kRegisters> PureEngine::kRegisterIds = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC, UC_ARM_REG_XPSR};

PureEngine::PureEngine(std::vector<uint8_t>& flash, uint32_t flashBase, std::vector<uint8_t>& sram,
                       uint32_t sramBase, TranslatedBlocks& blocks)
    : flash_(flash), flashBase_(flashBase), sram_(sram), sramBase_(sramBase), blocks_(blocks)
{
}

PureEngine::~PureEngine()
{
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

// Opened when the first stretch runs: a run that never computes long pays
// nothing for it.
void PureEngine::open()
{
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
    check(uc_mem_map_ptr(uc_, 0, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map boot alias");
    check(uc_mem_map_ptr(uc_, flashBase_, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, sramBase_, sram_.size(), UC_PROT_ALL, sram_.data()), "map SRAM");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&PureEngine::onBlock), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&PureEngine::onInterrupt), this, 1, 0),
          "interrupt hook");
    sramBefore_.resize(sram_.size());
    steps_.resize(kSteps);
    filled_.reserve(kSteps);
}

void PureEngine::markComputing(uint32_t loopHead)
{
    LoopHead& head = this->loopHead(loopHead);
    if (head.address != loopHead) {
        head = LoopHead{loopHead, 1, 0, 0};
        return;
    }
    head.passes = std::min(head.passes + 1, kPassesBeforeStretches);
}

bool PureEngine::startsAt(uint32_t loopHead)
{
    LoopHead& head = this->loopHead(loopHead);
    if (head.address != loopHead || head.passes < kPassesBeforeStretches) {
        return false;
    }
    if (head.holdOff > 0) {
        head.holdOff--;
        return false;
    }
    return true;
}

bool PureEngine::run(Registers& registers, Ledger& ledger, Time period)
{
    // What runs between two checkpoints fits each field of the counts, with
    // room to spare for the longest block.
    static_assert(kCheckpointCycles << 3 <= kFieldMask, "a field of a step's counts is too narrow");
    if (uc_ == nullptr) {
        open();
    }
    const uint32_t start = registers[15] & ~1u;
    std::array<void*, kRegisters> values;
    for (size_t i = 0; i < kRegisters; i++) {
        values[i] = &registers[i];
    }
    int* ids = const_cast<int*>(kRegisterIds.data());
    check(uc_reg_write_batch(uc_, ids, values.data(), static_cast<int>(kRegisters)), "write registers");
    stretches_++;
    for (uint32_t slot : filled_) {
        steps_[slot].key = kNoBlock;
    }
    filled_.clear();
    started_ = ledger;
    period_ = period;
    budgetEnd_ = ledger.budget > UINT64_MAX - ledger.cycles ? UINT64_MAX : ledger.cycles + ledger.budget;
    last_ = &entered_;
    lastKey_ = kNoBlock;
    bool checkpointed = false;
    while (true) {
        cycles_ = ledger.cycles;
        std::memcpy(sramBefore_.data(), sram_.data(), sram_.size());
        checkpointEnd_ = cycles_ + kCheckpointCycles;
        ranFrom_ = 0 - ((std::min(budgetEnd_, checkpointEnd_) - cycles_) << kCycleShift);
        ran_ = ranFrom_;
        end_ = End::Block;
        const uc_err error = uc_emu_start(uc_, registers[15] | 1, 0xFFFFFFFF, 0, 0);
        if (error != UC_ERR_OK || end_ == End::Undone) {
            std::memcpy(sram_.data(), sramBefore_.data(), sram_.size());
            undone_++;
            end_ = End::Undone;
            break;
        }
        check(uc_reg_read_batch(uc_, ids, values.data(), static_cast<int>(kRegisters)), "read registers");
        settle(ledger);
        checkpointed = true;
        if (end_ != End::Checkpoint) {
            break;
        }
    }
    judge(start, ledger.instructions - started_.instructions, end_);
    return checkpointed;
}

// A loop head whose stretch was undone or ended soon on its own is held off
// for twice as many passes as the last time; one that ran long is tried at
// every pass again.
void PureEngine::judge(uint32_t start, uint64_t instructions, End end)
{
    LoopHead& head = loopHead(start);
    if (head.address != start) {
        return;
    }
    if (end == End::Undone || (end == End::Block && instructions < kShortStretch)) {
        head.misses = std::min(head.misses + 1, kMostMisses);
        head.holdOff = uint64_t{1} << head.misses;
    } else {
        head.misses = 0;
    }
}

void PureEngine::dropTranslatedCode()
{
    if (uc_ != nullptr) {
        uc_ctl_remove_cache(uc_, flashBase_, flashBase_ + static_cast<uint32_t>(flash_.size()));
        uc_ctl_remove_cache(uc_, 0, static_cast<uint32_t>(flash_.size()));
    }
}

size_t PureEngine::slotOf(uint64_t from, uint64_t key)
{
    return ((static_cast<uint32_t>(from) * 0x9E3779B1u ^ static_cast<uint32_t>(key)) >> 1) % kSteps;
}

// A pair of blocks met before in the stretch, with room for the block
// before the budget and the next checkpoint, is counted from its step at
// once. A block that loops to itself, run again after a pass that followed
// a pass of its own, is the pair taken last: its step needs no looking up
// and stays the last one.
void PureEngine::onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    auto* engine = static_cast<PureEngine*>(self);
    const uint64_t key = keyOf(address, size);
    if (key == engine->lastKey_) {
        const Step& again = *engine->last_;
        if (again.from == key && engine->roomFor(again)) {
            engine->ran_ += again.counts;
            return;
        }
    }
    const Step& step = engine->steps_[slotOf(engine->lastKey_, key)];
    if (engine->met(step, key) && engine->roomFor(step)) {
        engine->take(step, key);
        return;
    }
    lookAt(uc, key, self);
}

// A block not met after the one before in the stretch is looked at first;
// its step is kept once the block is taken (the step taken last stays as it
// is until then). Every instruction of the block must start before the
// budget is spent, as the core's fast path would run it.
void PureEngine::lookAt(uc_engine* uc, uint64_t key, void* self)
{
    auto* engine = static_cast<PureEngine*>(self);
    Step& slot = engine->steps_[slotOf(engine->lastKey_, key)];
    Step found;
    const bool known = engine->met(slot, key);
    if (!known &&
        !engine->stepTo(found, key, engine->blocks_.at(static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)))) {
        uc_emu_stop(uc);
        return;
    }
    const Step& step = known ? slot : found;
    if (engine->cycles() + (step.lastStart >> kCycleShift) >= engine->budgetEnd_) {
        engine->end_ = End::Budget;
        uc_emu_stop(uc);
        return;
    }
    if (engine->cycles() >= engine->checkpointEnd_) {
        engine->end_ = End::Checkpoint;
        uc_emu_stop(uc);
        return;
    }
    if (!known) {
        if (slot.key == kNoBlock) {
            engine->filled_.push_back(static_cast<uint32_t>(&slot - engine->steps_.data()));
        }
        slot = found;
    }
    engine->take(slot, key);
}

// Whether the block may run in the stretch after the one taken last, and if
// so the step that counts it as the core counts it. The first block is
// entered already (its entry charged by the core).
bool PureEngine::stepTo(Step& step, uint64_t key, const TranslatedBlocks::Block& block)
{
    const bool first = last_ == &entered_;
    if (!block.pure) {
        end_ = End::Block;
        return false;
    }
    const TranslatedBlocks::Exit& before = last_->exit;
    if (!first && before.jumps && block.address <= before.last) {
        const LoopHead& head = loopHead(block.address);
        if (head.address != block.address || head.passes == 0) {
            end_ = End::Block;
            return false;
        }
    }
    const TranslatedBlocks::Entry entry =
        first ? TranslatedBlocks::Entry{0, started_.firstPipelined} : TranslatedBlocks::entering(before, block);
    step.from = lastKey_;
    step.key = key;
    const uint64_t lastStart =
        entry.cycles + (block.exit.last == block.address ? 0 : block.cyclesBeforeLast - entry.pipelined);
    const uint64_t cycles = entry.cycles + block.cyclesTotal - entry.pipelined;
    step.lastStart = lastStart << kCycleShift;
    step.counts = block.instructions | (block.stores ? uint64_t{1} << kStoreShift : 0) | cycles << kCycleShift;
    step.exit = block.exit;
    return true;
}

// The ledger where the stretch stands, from where it stood as the engine's
// run started: its clock from the cycles run, its counts from the steps',
// the last instruction and the flow from the step taken last.
void PureEngine::settle(Ledger& ledger) const
{
    ledger.cycles = cycles();
    ledger.instructions += counted() & kFieldMask;
    ledger.memoryWrites += counted() >> kStoreShift & kFieldMask;
    const uint64_t ran = ledger.cycles - started_.cycles;
    ledger.budget = started_.budget > ran ? started_.budget - ran : 0;
    if (last_ == &entered_) {
        return;
    }
    ledger.next = started_.next + ran * period_;
    ledger.current =
        started_.next + (ran - (last_->counts >> kCycleShift) + (last_->lastStart >> kCycleShift)) * period_;
    ledger.enteredAfter = ledger.instructions - (last_->counts & kFieldMask);
    ledger.lastAddress = last_->exit.last;
    ledger.flow = last_->exit;
}

void PureEngine::onInterrupt(uc_engine* uc, uint32_t, void* self)
{
    static_cast<PureEngine*>(self)->end_ = End::Undone;
    uc_emu_stop(uc);
}

}  // namespace sim
