/*
 * Classifies Thumb instructions by their encoding and decodes runs of them into blocks that carry
 * cycle counts, prefix sums and exit details. decoded finds the memory behind an address, has
 * decode walk the instructions, and keeps flash blocks in a slot table; other blocks go into the
 * single outside_ block. The counts include the flash wait states, so setFlashAccess invalidates
 * the kept blocks when the timing changes.
 */
#include "sim/cpu/translated_blocks.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace thumb {

// Judges by the first halfword alone, so a store counts even if its condition may skip it. For
// example 0xF8C0 (STR.W) passes, while 0xF8D0 (LDR.W) has bit 4 set and does not.
bool mayStore(uint16_t h)
{
    if (instructionSize(h) == 4) {
        // Load/store multiple, dual, exclusive (0b1110100, L = bit 4 clear)
        // and single stores (0b1111100, L clear).
        return ((h & 0xFE00) == 0xE800 || (h & 0xFE00) == 0xF800) && (h & 0x10) == 0;
    }
    const unsigned top5 = h >> 11;
    return ((h & 0xF800) == 0x5000 && (h & 0x0600) != 0x0600)  // STR, STRH, STRB (register); 0x56xx is LDRSB
           || top5 == 0x0C                                   // STR (immediate)
           || top5 == 0x0E                                   // STRB (immediate)
           || top5 == 0x10                                   // STRH (immediate)
           || top5 == 0x12                                   // STR (SP-relative)
           || top5 == 0x18                                   // STM
           || (h & 0xFE00) == 0xB400;                        // PUSH
}

// Accepts only branches whose target is encoded in the instruction and that leave LR alone. BL
// fails the 32-bit test because bit 14 of its second halfword is set; BX and POP to PC match no
// pattern.
bool isDirectBranch(uint16_t first, uint16_t second)
{
    if (instructionSize(first) == 2) {
        return ((first & 0xF000) == 0xD000 && (first & 0x0E00) != 0x0E00)  // B<c>; 0xDE, 0xDF are UDF, SVC
               || (first & 0xF800) == 0xE000                                // B
               || (first & 0xF500) == 0xB100;                               // CBZ, CBNZ
    }
    // B (T4), and B<c> (T3) but for the system forms that share its space (cond 111x).
    return (first & 0xF800) == 0xF000 && (second & 0xC000) == 0x8000 &&
           ((second & 0x1000) != 0 || (first & 0x0380) != 0x0380);
}

bool reachesBeyondRegisters(uint16_t first, uint16_t second)
{
    if (instructionSize(first) == 2) {
        return (first & 0xFF00) == 0xDF00     // SVC
               || (first & 0xFF00) == 0xDE00  // UDF
               || (first & 0xFF00) == 0xBE00  // BKPT
               || (first & 0xFFE8) == 0xB660;  // CPS
    }
    // MSR, MRS and the barriers share first halfwords with 32-bit branches, so the second must
    // decide: 0x8F4F (DSB) passes, while a B (T4) has bit 12 set and fails.
    const bool systemForm = (second & 0xD000) == 0x8000;
    return ((first & 0xFFE0) == 0xF380 && systemForm)  // MSR
           || (first == 0xF3EF && systemForm)           // MRS
           || (first == 0xF3BF && systemForm)           // DMB, DSB, ISB, CLREX
           || ((first & 0xFFF0) == 0xF7F0 && (second & 0xF000) == 0xA000)  // UDF
           || (first & 0xFFE0) == 0xE840                                   // LDREX, STREX
           || ((first & 0xFFE0) == 0xE8C0 && (second & 0x00E0) == 0x0040);  // LDREXB/H, STREXB/H
}

}  // namespace thumb


TranslatedBlocks::TranslatedBlocks(const std::vector<uint8_t>& flash, uint32_t flashBase,
                                   const std::vector<uint8_t>& sram, uint32_t sramBase)
    : flash_(flash), flashBase_(flashBase), sram_(sram), sramBase_(sramBase), slots_(kSlots)
{
}

std::optional<TranslatedBlocks::Memory> TranslatedBlocks::memoryOf(uint32_t address, uint32_t size) const
{
    // An address below the base wraps to a large offset and fails the first test. Comparing size
    // with the bytes left, rather than adding it to the offset, keeps a huge size from
    // overflowing.
    const auto holds = [&](const std::vector<uint8_t>& bytes, uint32_t base) {
        const uint32_t offset = address - base;
        return offset < bytes.size() && size <= bytes.size() - offset;
    };
    if (holds(flash_, flashBase_)) {
        return Memory{&flash_, flashBase_, waitStates_};
    }
    // The flash also answers at address 0, with the same wait states.
    if (holds(flash_, 0)) {
        return Memory{&flash_, 0, waitStates_};
    }
    if (holds(sram_, sramBase_)) {
        return Memory{&sram_, sramBase_, 0};
    }
    return std::nullopt;
}

// A block not kept yet, or one outside the flash.
const TranslatedBlocks::Block& TranslatedBlocks::decoded(uint32_t address, uint32_t size)
{
    const std::optional<Memory> memory = size == 0 ? std::nullopt : memoryOf(address, size);
    // Blocks run through the alias at 0 or from SRAM are decoded afresh into outside_, so a
    // returned reference holds its contents only until the next such call.
    if (!memory || memory->base != flashBase_ || memory->bytes != &flash_) {
        if (memory) {
            outside_ = decode(*memory, address, size);
        } else {
            // Nothing can be decoded here, so the block claims to store and has no instructions or
            // cycle counts.
            outside_ = Block{};
            outside_.address = address;
            outside_.size = size;
            outside_.stores = true;
            outside_.exit.last = address;
            outside_.exit.end = address + size;
            outside_.refill = 1;
        }
        // With zero everywhere, no halfword begins a plain run.
        outside_.plainUntil.assign((size + 1) / 2, 0);
        outside_.pure = false;
        return outside_;
    }
    // Addresses 2 * kSlots bytes apart share a slot, and the later block overwrites the earlier
    // one in place.
    std::unique_ptr<Block>& kept = slots_[(address >> 1) % kSlots];
    if (kept == nullptr) {
        kept = std::make_unique<Block>();
    }
    *kept = decode(*memory, address, size);
    return *kept;
}

void TranslatedBlocks::dropped()
{
    for (const std::unique_ptr<Block>& slot : slots_) {
        if (slot != nullptr) {
            // Size 0 marks the slot as empty without freeing it; decoded never keeps a block of
            // size 0, so the mark is unambiguous.
            slot->size = 0;
        }
    }
}

void TranslatedBlocks::setFlashAccess(unsigned waitStates, bool prefetch)
{
    if (waitStates != waitStates_ || prefetch != prefetch_) {
        waitStates_ = waitStates;
        prefetch_ = prefetch;
        dropped();
    }
}

TranslatedBlocks::Block TranslatedBlocks::decode(const Memory& memory, uint32_t address, uint32_t size) const
{
    const auto halfwordAt = [&](uint32_t at) {
        uint16_t halfword = 0;
        const uint32_t offset = at - memory.base;
        // Past the end of the memory a halfword reads as 0, which covers a 32-bit instruction cut
        // off there.
        if (offset + 2 <= memory.bytes->size()) {
            std::memcpy(&halfword, &(*memory.bytes)[offset], 2);
        }
        return halfword;
    };
    constexpr uint32_t kLine = 8;  // the flash's 64-bit read line
    const size_t halfwords = (size + 1) / 2;
    Block block;
    block.address = address;
    block.size = size;
    block.cycles.resize(halfwords);
    block.cyclesBefore.resize(halfwords + 1);
    block.countBefore.resize(halfwords + 1);
    block.plainUntil.resize(halfwords);
    block.exit.last = address;
    block.exit.end = address + size;
    block.refill = static_cast<uint8_t>(1 + memory.waitStates);
    std::vector<bool> attention(halfwords);
    bool reachesBeyond = false;
    uint32_t cyclesBefore = 0;
    InstructionCost previous;
    for (uint32_t at = address; at < address + size;) {
        const uint16_t halfword = halfwordAt(at);
        const unsigned length = thumb::instructionSize(halfword);
        const uint16_t second = length == 4 ? halfwordAt(at + 2) : 0;
        const InstructionCost cost = instructionCost(halfword, second);
        reachesBeyond = reachesBeyond || thumb::reachesBeyondRegisters(halfword, second);
        attention[(at - address) / 2] =
            thumb::isIt(halfword) || thumb::isThumb16Hint(halfword) || thumb::isThumb32Hint(halfword) || cost.divide;
        block.stores = block.stores || thumb::mayStore(halfword);
        unsigned cycles = cost.cycles;
        // The first instruction gets no pipelining discount, since what ran before it is unknown
        // here.
        if (at != address && pipelinesAfter(previous, cost)) {
            cycles--;
        }
        // Without the prefetch buffer, the core waits for every line its
        // fetches enter (the first instruction's line is the refill's).
        const bool entersLine = (at % kLine) == 0 || (at + length - 1) / kLine != at / kLine;
        // A 32-bit instruction at line offset 6 ends at byte 9, so it enters the next line and
        // waits; a 16-bit one there does not.
        const unsigned lineWait = !prefetch_ && entersLine ? memory.waitStates : 0;
        if (at == address) {
            // Kept out of the cycle counts, so the block's total leaves it out.
            block.lineWait = static_cast<uint8_t>(lineWait);
            block.first = cost;
        } else {
            cycles += lineWait;
        }
        const uint32_t slot = (at - address) / 2;
        // A divide's time depends on its operands, so a marker takes the place of a count. It also
        // enters the prefix sums, but cancels in differences taken within a plain run, as divides
        // end those.
        block.cycles[slot] = cost.divide ? kFromOperands : static_cast<uint8_t>(cycles);
        block.cyclesBefore[slot] = cyclesBefore;
        block.countBefore[slot] = block.instructions;
        cyclesBefore += block.cycles[slot];
        // The second half of a 32-bit instruction gets the sums after that instruction: one at
        // slot 3 fills entry 4 with its own cost and count included.
        for (uint32_t rest = slot + 1; rest < std::min<size_t>(slot + length / 2, halfwords + 1); rest++) {
            block.cyclesBefore[rest] = cyclesBefore;
            block.countBefore[rest] = block.instructions + 1;
        }
        // Overwritten on every pass, so the exit ends up describing the last instruction.
        block.exit.branches = cost.refill;
        block.exit.jumps = thumb::isDirectBranch(halfword, second);
        block.exit.finish = cost;
        block.exit.last = at;
        block.instructions++;
        previous = cost;
        at += length;
    }
    block.cyclesBefore[halfwords] = cyclesBefore;
    block.countBefore[halfwords] = block.instructions;
    block.cyclesBeforeLast = halfwords == 0 ? 0 : block.cyclesBefore[(block.exit.last - address) / 2];
    block.cyclesTotal = cyclesBefore;
    uint32_t until = size;
    // Walking backwards gives each halfword the byte offset of the next instruction needing
    // attention, or the size if none follows. In a 12-byte block with an IT at offset 6, entries 0
    // to 3 hold 6 and entries 4 and 5 hold 12.
    for (size_t h = halfwords; h-- > 0;) {
        if (attention[h]) {
            until = static_cast<uint32_t>(2 * h);
        }
        block.plainUntil[h] = until;
    }
    // Pure needs a plain run over the whole block and no system or exclusive instruction. Ordinary
    // stores do not rule it out; block.stores tells of those.
    block.pure = halfwords != 0 && block.plainUntil[0] == size && !reachesBeyond;
    return block;
}

}  // namespace sim
