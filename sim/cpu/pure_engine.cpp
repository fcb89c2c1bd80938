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
    if (uc_ == nullptr) {
        open();
    }
    const uint32_t start = registers[15] & ~1u;
    const uint64_t instructionsBefore = ledger.instructions;
    std::array<void*, kRegisters> values;
    for (size_t i = 0; i < kRegisters; i++) {
        values[i] = &registers[i];
    }
    int* ids = const_cast<int*>(kRegisterIds.data());
    check(uc_reg_write_batch(uc_, ids, values.data(), static_cast<int>(kRegisters)), "write registers");
    stretches_++;
    Ledger advanced = ledger;
    ledger_ = &advanced;
    period_ = period;
    firstBlock_ = true;
    previous_ = nullptr;
    repeat_ = Repeat{};
    bool checkpointed = false;
    while (true) {
        std::memcpy(sramBefore_.data(), sram_.data(), sram_.size());
        checkpointCycles_ = advanced.cycles;
        end_ = End::Block;
        const uc_err error = uc_emu_start(uc_, registers[15] | 1, 0xFFFFFFFF, 0, 0);
        if (error != UC_ERR_OK || end_ == End::Undone) {
            std::memcpy(sram_.data(), sramBefore_.data(), sram_.size());
            undone_++;
            end_ = End::Undone;
            break;
        }
        check(uc_reg_read_batch(uc_, ids, values.data(), static_cast<int>(kRegisters)), "read registers");
        ledger = advanced;
        checkpointed = true;
        if (end_ != End::Checkpoint) {
            break;
        }
    }
    ledger_ = nullptr;
    judge(start, ledger.instructions - instructionsBefore, end_);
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

void PureEngine::onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    auto* engine = static_cast<PureEngine*>(self);
    if (!engine->takes(engine->blocks_.at(static_cast<uint32_t>(address), size))) {
        uc_emu_stop(uc);
    }
}

// Whether the block runs in the stretch; if so, its entry and its
// instructions are counted as the core counts them. Every instruction of it
// must start before the budget is spent, as the core's fast path would run
// it: the first block is entered already (its entry charged by the core).
bool PureEngine::takes(const TranslatedBlocks::Block& block)
{
    Ledger& ledger = *ledger_;
    // Once more round a block that loops to itself: it was taken the last
    // time on the same terms (the flow left it, the loop heads do not change
    // during a stretch), and the flow and last address stay as they are.
    if (&block == repeat_.block && previous_ == &block) {
        if (repeat_.lastStart >= ledger.budget) {
            end_ = End::Budget;
            return false;
        }
        if (ledger.cycles - checkpointCycles_ >= kCheckpointCycles) {
            end_ = End::Checkpoint;
            return false;
        }
        count(ledger, block, repeat_.lastStart, repeat_.cycles);
        return true;
    }
    const bool first = firstBlock_;
    firstBlock_ = false;
    if (!block.pure) {
        end_ = End::Block;
        return false;
    }
    if (!first && ledger.flow.jumps && block.address <= ledger.lastAddress) {
        const LoopHead& head = loopHead(block.address);
        if (head.address != block.address || head.passes == 0) {
            end_ = End::Block;
            return false;
        }
    }
    const TranslatedBlocks::Entry entry =
        first ? TranslatedBlocks::Entry{0, ledger.firstPipelined} : TranslatedBlocks::entering(ledger.flow, block);
    const uint64_t lastStart =
        entry.cycles + (block.exit.last == block.address ? 0 : block.cyclesBeforeLast - entry.pipelined);
    if (lastStart >= ledger.budget) {
        end_ = End::Budget;
        return false;
    }
    if (ledger.cycles - checkpointCycles_ >= kCheckpointCycles) {
        end_ = End::Checkpoint;
        return false;
    }
    const uint64_t cycles = entry.cycles + block.cyclesTotal - entry.pipelined;
    if (!first && previous_ == &block) {
        repeat_ = Repeat{&block, lastStart, cycles};
    }
    previous_ = &block;
    count(ledger, block, lastStart, cycles);
    ledger.lastAddress = block.exit.last;
    ledger.flow = block.exit;
    return true;
}

void PureEngine::count(Ledger& ledger, const TranslatedBlocks::Block& block, uint64_t lastStart,
                       uint64_t cycles) const
{
    ledger.current = ledger.next + lastStart * period_;
    ledger.next += cycles * period_;
    ledger.cycles += cycles;
    ledger.budget = ledger.budget > cycles ? ledger.budget - cycles : 0;
    ledger.enteredAfter = ledger.instructions;
    ledger.instructions += block.instructions;
    if (block.stores) {
        ledger.memoryWrites++;
    }
}

void PureEngine::onInterrupt(uc_engine* uc, uint32_t, void* self)
{
    static_cast<PureEngine*>(self)->end_ = End::Undone;
    uc_emu_stop(uc);
}

}  // namespace sim
