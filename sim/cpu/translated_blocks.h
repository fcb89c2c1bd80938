// What the core needs to know of a block of code the engine translated, found
// once per block and kept: how many instructions it holds, which of them can
// run without the core's attention (all but IT, the hints WFI/WFE/SEV/NOP…
// and divides), whether any may write memory, and the cycles of each instruction
// (cycle_cost.h) with the flash's wait states. The engine reports each block
// it is about to run by its address and length; blocks end at every branch,
// so a block runs from its first instruction straight on, and only its last
// instruction can take a branch.
//
// Instruction fetches (RM0008 "Flash memory", "Read interface"): from SRAM
// without wait states; from flash, a 64-bit line read takes LATENCY wait
// states. With the prefetch buffer on, the next line is read while the core
// runs the current one, so sequential code waits for none; with it off,
// every new line waits. A branch taken empties the pipeline: the refill P
// is a fetch from the target, one cycle plus the wait states of the memory
// (the TRM's P runs from 1 to 3; with no wait states it is taken as 1, the
// target's alignment and width left aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/cpu/cycle_cost.h"

namespace sim {

// Thumb encodings the core decodes itself (ARMv7-M A5.1, A6.2, A6.3).
namespace thumb {

// A first halfword of 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
inline unsigned instructionSize(uint16_t firstHalfword) { return firstHalfword >= 0xE800 ? 4 : 2; }
// The first halfword of 16-bit hints (mask 0000), IT (any other mask) and 32-bit hints.
inline bool isThumb16Hint(uint16_t halfword) { return (halfword & 0xFF0F) == 0xBF00; }
inline bool isIt(uint16_t halfword) { return (halfword & 0xFF00) == 0xBF00 && (halfword & 0xF) != 0; }
inline bool isThumb32Hint(uint16_t halfword) { return halfword == 0xF3AF; }
// Whether the instruction may store to memory: STR, STRB, STRH (register,
// immediate, SP-relative), PUSH, STM, and the 32-bit stores, store multiple,
// dual and exclusive. Only a first halfword is needed.
bool mayStore(uint16_t firstHalfword);
// B, B<c>, CBZ and CBNZ: a branch to an address the instruction holds.
bool isDirectBranch(uint16_t first, uint16_t second);
// Whether the instruction reads or changes the core beyond its registers
// and memory: SVC, BKPT, UDF, CPS, MSR, MRS, the barriers and CLREX, and the
// exclusive loads and stores (the local monitor). `second` is read only for
// a 32-bit one.
bool reachesBeyondRegisters(uint16_t first, uint16_t second);

}  // namespace thumb

class TranslatedBlocks {
public:
    // The cycles of an instruction whose cost depends on its operands (a
    // divide): the core works them out when it runs.
    static constexpr uint8_t kFromOperands = 0;

    // How the flow left a block (or an instruction): its last instruction,
    // the address after it, that one's cost, and whether it may branch.
    struct Exit {
        uint32_t last = 0;
        uint32_t end = 0;
        InstructionCost finish;
        bool branches = false;  // a taken branch refills the pipeline
        bool jumps = false;     // a direct branch: back to an earlier address, it closes a loop
    };
    struct Block {
        uint32_t address = 0;
        uint32_t size = 0;  // 0: no block decoded in this slot
        uint32_t instructions = 0;
        bool stores = false;  // some instruction may write memory
        // Kept in the flash, every instruction plain and none reaching
        // beyond the registers and memory: the block's effect and cost
        // depend on nothing but them.
        bool pure = false;
        // By halfword from `address`: the cycles of the instruction that
        // starts there, run after the one before it in the block.
        std::vector<uint8_t> cycles;
        // By halfword from `address`, one more for the block's end: the
        // cycles and the number of the instructions that start before it.
        std::vector<uint32_t> cyclesBefore;
        std::vector<uint32_t> countBefore;
        // By halfword from `address`: the offset of the first instruction
        // from there on that needs the core's attention, or `size`; the
        // instructions before it run plain.
        std::vector<uint32_t> plainUntil;
        Exit exit;              // its last instruction
        uint8_t lineWait = 0;   // entered from the block before: the wait for its first line
        uint8_t refill = 0;     // branched to: the refill P, a fetch from its memory
        InstructionCost first;  // the first instruction's cost, to pipeline after the one before
        // The cycles of the instructions before the last one, and of them all.
        uint32_t cyclesBeforeLast = 0;
        uint32_t cyclesTotal = 0;
    };
    // Entering a block after the flow left `before`: the cycles the entry
    // adds and the one its first instruction saves when it pipelines.
    // Branched to, the pipeline refills; straight on (the engine ended a
    // block without a branch, or a run resumed inside one), the fetches go
    // on into the block's line, and its first instruction pipelines after
    // the one before as it would inside one block.
    struct Entry {
        unsigned cycles = 0;
        unsigned pipelined = 0;
    };
    static Entry entering(const Exit& before, const Block& block)
    {
        if (block.address != before.end) {
            return Entry{before.branches ? block.refill : 0u, 0};
        }
        return Entry{block.lineWait, pipelinesAfter(before.finish, block.first) ? 1u : 0u};
    }

    // The flash holds the code the blocks are kept for, decoded once; code
    // from SRAM or from the flash's alias at 0 is decoded on every run and
    // never runs plain.
    TranslatedBlocks(const std::vector<uint8_t>& flash, uint32_t flashBase, const std::vector<uint8_t>& sram,
                     uint32_t sramBase);

    // The block the engine is about to run; decoded on its first run.
    const Block& at(uint32_t address, uint32_t size)
    {
        // Only blocks in the flash are kept: a slot that holds this one is found without more.
        const Block* kept = slots_[(address >> 1) % kSlots].get();
        if (kept != nullptr && kept->address == address && kept->size == size && size != 0) {
            return *kept;
        }
        return decoded(address, size);
    }
    // The code changed: every block is decoded again.
    void dropped();
    // FLASH_ACR's LATENCY and PRFTBE; a change decodes every block again.
    void setFlashAccess(unsigned waitStates, bool prefetch);
    unsigned flashWaitStates() const { return waitStates_; }

private:
    // Code in one memory: its bytes from `base`, and the wait states of a fetch from it.
    struct Memory {
        const std::vector<uint8_t>* bytes;
        uint32_t base;
        unsigned waitStates;
    };
    const Block& decoded(uint32_t address, uint32_t size);
    Block decode(const Memory& memory, uint32_t address, uint32_t size) const;
    std::optional<Memory> memoryOf(uint32_t address, uint32_t size) const;

    static constexpr size_t kSlots = 4096;
    const std::vector<uint8_t>& flash_;
    uint32_t flashBase_;
    const std::vector<uint8_t>& sram_;
    uint32_t sramBase_;
    unsigned waitStates_ = 0;
    bool prefetch_ = true;
    std::vector<std::unique_ptr<Block>> slots_;  // each made on its first use
    Block outside_;  // a block elsewhere: never plain, always decoded again
};

}  // namespace sim
