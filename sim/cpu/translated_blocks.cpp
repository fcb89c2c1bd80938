#include "sim/cpu/translated_blocks.h"

#include <cstring>

namespace sim {

namespace thumb {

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

}  // namespace thumb

TranslatedBlocks::TranslatedBlocks(const std::vector<uint8_t>& code, uint32_t base)
    : code_(code), base_(base), slots_(kSlots)
{
}

const TranslatedBlocks::Block& TranslatedBlocks::at(uint32_t address, uint32_t size)
{
    const uint32_t offset = address - base_;
    if (offset >= code_.size() || size > code_.size() - offset || size == 0) {
        outside_ = Block{address, size, 0, false, true};
        return outside_;
    }
    Block& slot = slots_[(address >> 1) % kSlots];
    if (slot.address != address || slot.size != size) {
        slot = decode(address, size);
    }
    return slot;
}

void TranslatedBlocks::dropped()
{
    for (Block& slot : slots_) {
        slot.size = 0;
    }
}

uint16_t TranslatedBlocks::halfwordAt(uint32_t offset) const
{
    uint16_t halfword = 0;
    if (offset + 2 <= code_.size()) {
        std::memcpy(&halfword, &code_[offset], 2);
    }
    return halfword;
}

TranslatedBlocks::Block TranslatedBlocks::decode(uint32_t address, uint32_t size) const
{
    Block block{address, size, 0, true, false};
    const uint32_t offset = address - base_;
    for (uint32_t at = 0; at < size;) {
        const uint16_t halfword = halfwordAt(offset + at);
        if (thumb::isIt(halfword) || thumb::isThumb16Hint(halfword) || thumb::isThumb32Hint(halfword)) {
            block.plain = false;
        }
        block.stores = block.stores || thumb::mayStore(halfword);
        block.instructions++;
        at += thumb::instructionSize(halfword);
    }
    return block;
}

}  // namespace sim
