// A second engine for code that computes: it runs stretches of pure blocks
// (kept in the flash, every instruction plain, none reaching beyond the
// registers and memory) with no per-instruction hook, at the engine's own
// speed, and adds their time and counts block by block from the translated
// blocks' sums, exactly as the core's engine adds them instruction by
// instruction.
//
// A stretch starts at the head of a loop the idle detector found computing
// on many passes (a short loop is not worth the hand-over, nor the second
// engine's start-up), in Thread mode, from the core's registers, and ends
// before the first block
// that is not pure, that is the head of a loop not known to compute (a
// polling loop is the idle detector's to skip), or one of whose instructions
// would start when the core's budget is spent (the next event is due). The
// core then goes on from there with the registers and counts the stretch
// left.
//
// The second engine sees the flash, its alias at 0 and SRAM, the very bytes
// the core's engine sees, and nothing else. An access anywhere else (a
// peripheral's register, a bit-band alias, an address nothing answers), a
// write to the flash or an exception the engine raises stops it where no
// exact account can be given: what it ran since the last checkpoint is
// undone (SRAM as it was then, the registers and counts kept then) and the
// core runs that code itself. A stretch passes a checkpoint every so many
// cycles, so that little is ever run twice. A loop whose stretches are
// undone, or end soon after they start, is tried again less and less often.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/time.h"
#include "sim/cpu/translated_blocks.h"

namespace sim {

class PureEngine {
public:
    // R0-R12, SP, LR, PC, xPSR: what a stretch reads and leaves.
    static constexpr size_t kRegisters = 17;
    static const std::array<int, kRegisters> kRegisterIds;
    using Registers = std::array<uint32_t, kRegisters>;

    // The core's clock and counts as a stretch advances them.
    struct Ledger {
        Time next = 0;              // start of the next instruction
        Time current = 0;           // start of the last one run
        uint64_t instructions = 0;
        uint64_t cycles = 0;
        uint64_t memoryWrites = 0;  // blocks run that may store
        uint64_t enteredAfter = 0;  // the instruction count when a block was last entered
        uint32_t lastAddress = 0;   // the last instruction run
        TranslatedBlocks::Exit flow;  // how the flow left the block run last
        // The cycles that start before the horizon, from `next`.
        uint64_t budget = 0;
        // The stretch's first block was entered by the core already: the
        // cycle its first instruction saves pipelining after the one before.
        unsigned firstPipelined = 0;
    };

    PureEngine(std::vector<uint8_t>& flash, uint32_t flashBase, std::vector<uint8_t>& sram, uint32_t sramBase,
               TranslatedBlocks& blocks);
    ~PureEngine();
    PureEngine(const PureEngine&) = delete;
    PureEngine& operator=(const PureEngine&) = delete;

    // The idle detector found a pass of the loop with its head here
    // computing (its registers changed, or only its stores).
    void markComputing(uint32_t loopHead);
    // Whether a stretch starts at this loop head now: found computing on
    // enough passes and not held off (a pass held off counts down).
    bool startsAt(uint32_t loopHead);
    // Runs a stretch from `registers` (their PC at the block the core
    // entered). True when it ran: `registers` and `ledger` are where it
    // stopped or its last checkpoint (perhaps where it started). False when
    // it was undone before its first checkpoint: nothing changed.
    bool run(Registers& registers, Ledger& ledger, Time period);
    // The flash changed (a debugger wrote it): its translations are stale.
    void dropTranslatedCode();

    uint64_t stretches() const { return stretches_; }
    uint64_t undone() const { return undone_; }

private:
    enum class End { Budget, Block, Checkpoint, Undone };
    struct LoopHead {
        uint32_t address = 0;
        uint32_t passes = 0;    // found computing (0: not known to), counted up to kPassesBeforeStretches
        unsigned misses = 0;    // stretches from here undone or short in a row
        uint64_t holdOff = 0;   // passes left before the next try
    };
    // A block entered after the one before it: what the pair adds, worked
    // out the first time the flow goes that way in a stretch and kept for
    // the rest of it. It depends on the two blocks alone while a stretch
    // runs (the loop heads and the flash's timing do not change then), so a
    // pair found again is counted without a look at either block. The slots
    // a stretch fills are emptied when the next one starts. A step takes one
    // cache line.
    static constexpr uint64_t kNoBlock = ~uint64_t{0};
    // A step's counts in one word, added up as one: its instructions, its
    // stores and its cycles, each in a field wide enough for what runs
    // between two checkpoints.
    static constexpr unsigned kStoreShift = 20;
    static constexpr unsigned kCycleShift = 40;
    static constexpr uint64_t kFieldMask = (uint64_t{1} << kStoreShift) - 1;
    struct alignas(64) Step {
        uint64_t from = kNoBlock;  // the block before (keyOf), kNoBlock for a stretch's first
        uint64_t key = kNoBlock;   // the block
        uint64_t lastStart = 0;    // from its entry to the start of its last instruction, in the cycles' field
        // Its instructions, 1 store if it may write memory, and the cycles of
        // its entry and instructions.
        uint64_t counts = 0;
        TranslatedBlocks::Exit exit;
    };

    static uint64_t keyOf(uint64_t address, uint32_t size) { return address | uint64_t{size} << 32; }
    static void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void onInterrupt(uc_engine* uc, uint32_t number, void* self);
    void open();
    static size_t slotOf(uint64_t from, uint64_t key);
    bool met(const Step& step, uint64_t key) const
    {
        return step.key == key && step.from == lastKey_;
    }
    // `key` is the step's, as the engine gave it.
    void take(const Step& step, uint64_t key)
    {
        ran_ += step.counts;
        last_ = &step;
        lastKey_ = key;
    }
    // The slow path, out of line and with the engine's own arguments but for
    // the key in place of the address and size, so that the fast path hands
    // over to it without saving a register; it works the slot out again.
    [[gnu::noinline]] static void lookAt(uc_engine* uc, uint64_t key, void* self);
    bool stepTo(Step& step, uint64_t key, const TranslatedBlocks::Block& block);
    void settle(Ledger& ledger) const;
    LoopHead& loopHead(uint32_t address) { return loopHeads_[(address >> 1) % loopHeads_.size()]; }
    void judge(uint32_t start, uint64_t instructions, End end);

    std::vector<uint8_t>& flash_;
    uint32_t flashBase_;
    std::vector<uint8_t>& sram_;
    uint32_t sramBase_;
    TranslatedBlocks& blocks_;
    uc_engine* uc_ = nullptr;  // opened by the first stretch
    std::vector<uint8_t> sramBefore_;
    std::array<LoopHead, 64> loopHeads_{};

    // The steps kept, each in the slot of its pair.
    std::vector<Step> steps_;
    std::vector<uint32_t> filled_;  // the slots this stretch filled
    Step entered_;  // before the stretch's first block
    const Step* last_ = &entered_;
    uint64_t lastKey_ = kNoBlock;  // its block's key, kept apart: the next step's slot is found from it

    // The stretch under way: the ledger as it started, and its counts since.
    Ledger started_;
    Time period_ = 0;
    uint64_t cycles_ = 0;  // as the engine's run started
    // The steps' counts since then, added to `ranFrom_`, whose cycles'
    // field holds the cycles left before the sooner of the budget's end and
    // the next checkpoint, negated: the word's sign clears when a block's
    // last instruction would start there or after.
    uint64_t ranFrom_ = 0;
    uint64_t ran_ = 0;
    uint64_t counted() const { return ran_ - ranFrom_; }
    uint64_t cycles() const { return cycles_ + (counted() >> kCycleShift); }
    bool roomFor(const Step& step) const { return static_cast<int64_t>(ran_ + step.lastStart) < 0; }
    uint64_t budgetEnd_ = 0;      // the cycle count at which the budget is spent
    uint64_t checkpointEnd_ = 0;  // the cycle count that calls for the next checkpoint
    End end_ = End::Block;
    uint64_t stretches_ = 0;
    uint64_t undone_ = 0;
};

}  // namespace sim
