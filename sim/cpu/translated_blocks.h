// What the core needs to know of a block of code the engine translated, found
// once per block and kept: how many instructions it holds, whether every one
// of them can run without the core's attention (no IT, no WFI/WFE/SEV), and
// whether any may write memory. The engine reports each block it is about to
// run by its address and length; blocks end at every branch, so a block runs
// from its first instruction straight on.
//
// The per-block figures are where a block's cost is summed once instead of
// per instruction: a timing model adds the cycles of the block's instructions
// here, beside `instructions`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace thumb

class TranslatedBlocks {
public:
    struct Block {
        uint32_t address = 0;
        uint32_t size = 0;  // 0: no block decoded in this slot
        uint32_t instructions = 0;
        bool plain = false;   // runs without the core's attention between its instructions
        bool stores = false;  // some instruction may write memory
    };

    // `code` reads a halfword of code at an address; the blocks decoded are
    // only those wholly inside [base, base + length), the code that changes
    // only when dropped().
    TranslatedBlocks(const std::vector<uint8_t>& code, uint32_t base);

    // The block the engine is about to run; decoded on its first run.
    const Block& at(uint32_t address, uint32_t size);
    // The code changed: every block is decoded again.
    void dropped();

private:
    Block decode(uint32_t address, uint32_t size) const;
    uint16_t halfwordAt(uint32_t offset) const;

    static constexpr size_t kSlots = 4096;
    const std::vector<uint8_t>& code_;
    uint32_t base_;
    std::vector<Block> slots_;
    Block outside_;  // a block elsewhere: never plain, always decoded again
};

}  // namespace sim
