// What a Thumb instruction costs the Cortex-M3 in cycles of its clock, read
// from the instruction timing table of the Cortex-M3 technical reference
// manual (DDI 0337, "Instruction timings": cycle counts for memory with zero
// wait states) and the load/store pipelining notes beside it. Where the
// manual gives a range that depends on data the decoder cannot see, the cost
// is the range's upper end, except for the divide, whose cost is reckoned
// from its operands when it runs (divideCycles()).
//
// The pipeline refill P of a taken branch is not part of `cycles`: it is the
// separate `refill` flag, charged by the core only when the flow actually
// leaves the instruction's successor (the refill's length depends on the
// memory the target is fetched from: see the core).
#pragma once

#include <cstdint>

namespace sim {

struct InstructionCost {
    enum class Memory : uint8_t {
        None,   // no single load or store
        Load,   // LDR, LDRB, LDRH, LDRSB, LDRSH, LDREX (pipelines with a following load/store)
        Store,  // STR, STRB, STRH with an immediate offset (the write buffer hides its data phase)
        StoreRegisterOffset,  // STR with a register offset: nothing pipelines after it
    };
    uint8_t cycles = 1;       // the instruction when the flow goes on to its successor
    bool refill = false;      // it may write the PC: a taken branch adds the refill P
    bool divide = false;      // SDIV/UDIV: `cycles` is the bound; divideCycles() gives the cost
    Memory memory = Memory::None;
    uint8_t baseRegister = 0xFF;   // a single load/store's address register
    uint8_t loadedRegister = 0xFF;  // a load's destination
};

// The cost of the instruction with these halfwords (`second` only read for
// a 32-bit one).
InstructionCost instructionCost(uint16_t first, uint16_t second);

// The one cycle a single load or store saves when it follows a load whose
// destination is not its address register ("LDR [any] are pipelined when
// possible": the second costs one cycle less). Nothing pipelines after a
// store (a store with an immediate offset already takes one cycle).
bool pipelinesAfter(const InstructionCost& previous, const InstructionCost& next);

// SDIV/UDIV take 2 to 12 cycles, ending early when the quotient is found.
// Approximated from the operands' sizes: 2 cycles, plus one for every three
// bits of quotient the magnitudes allow (significant bits of the dividend
// less those of the divisor, plus one), at most 12. A zero divisor returns
// at once (2).
unsigned divideCycles(uint32_t dividend, uint32_t divisor, bool isSigned);

}  // namespace sim
