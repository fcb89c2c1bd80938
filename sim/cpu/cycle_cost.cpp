#include "sim/cpu/cycle_cost.h"

#include <algorithm>

namespace sim {

namespace {

using Memory = InstructionCost::Memory;

unsigned registerCount(unsigned list) { return static_cast<unsigned>(__builtin_popcount(list)); }

InstructionCost plain(unsigned cycles)
{
    InstructionCost cost;
    cost.cycles = static_cast<uint8_t>(cycles);
    return cost;
}

InstructionCost branch(unsigned cycles)
{
    InstructionCost cost = plain(cycles);
    cost.refill = true;
    return cost;
}

// A single load or store: LDR 2; STR with an immediate offset 1 (its data
// goes to the write buffer while the next instruction runs: "STR Rx,[Ry,#imm]
// is always one cycle"); STR with a register offset 2.
InstructionCost single(bool load, bool registerOffset, unsigned base, unsigned target)
{
    InstructionCost cost;
    cost.baseRegister = static_cast<uint8_t>(base);
    if (load) {
        cost.cycles = 2;
        cost.memory = Memory::Load;
        cost.loadedRegister = static_cast<uint8_t>(target);
    } else if (registerOffset) {
        cost.cycles = 2;
        cost.memory = Memory::StoreRegisterOffset;
    } else {
        cost.cycles = 1;
        cost.memory = Memory::Store;
    }
    return cost;
}

// LDM/STM/PUSH/POP: 1 + N, N the registers in the list; loading the PC adds the refill.
InstructionCost multiple(unsigned registers, bool loadsPc)
{
    InstructionCost cost = plain(1 + registers);
    cost.refill = loadsPc;
    return cost;
}

// The 16-bit encodings (ARMv7-M A5.2).
InstructionCost thumb16(uint16_t h)
{
    if (h < 0x4400) {
        return plain(1);  // shifts, add/subtract/move/compare immediate, data processing (MUL: 1)
    }
    if (h < 0x4800) {
        // Special data processing and branch exchange: BX/BLX 1 + P; ADD/MOV
        // to the PC 1 + P; CMP 1.
        if ((h & 0xFF00) == 0x4700) {
            return branch(1);
        }
        const unsigned rd = ((h >> 4) & 8) | (h & 7);
        return (h & 0xFF00) != 0x4500 && rd == 15 ? branch(1) : plain(1);
    }
    if (h < 0x5000) {
        return single(true, false, 15, (h >> 8) & 7);  // LDR (literal)
    }
    if (h < 0x6000) {
        const bool load = ((h >> 9) & 7) >= 3;  // STR, STRH, STRB, then LDRSB, LDR, LDRH, LDRB, LDRSH
        return single(load, true, (h >> 3) & 7, h & 7);
    }
    if (h < 0x9000) {
        return single((h & 0x0800) != 0, false, (h >> 3) & 7, h & 7);  // word, byte, halfword (immediate)
    }
    if (h < 0xA000) {
        return single((h & 0x0800) != 0, false, 13, (h >> 8) & 7);  // SP-relative
    }
    if (h < 0xB000) {
        return plain(1);  // ADR, ADD (SP plus immediate)
    }
    if (h < 0xC000) {
        const unsigned listed = registerCount(h & 0xFF);
        if ((h & 0xFE00) == 0xB400) {
            return multiple(listed + ((h >> 8) & 1), false);  // PUSH (with LR)
        }
        if ((h & 0xFE00) == 0xBC00) {
            return multiple(listed + ((h >> 8) & 1), (h & 0x0100) != 0);  // POP (with PC)
        }
        if ((h & 0xF500) == 0xB100) {
            return branch(1);  // CBZ, CBNZ: 1, or 1 + P taken
        }
        return plain(1);  // SP adjust, extend, reverse, CPS, IT, hints, BKPT
    }
    if (h < 0xD000) {
        return multiple(registerCount(h & 0xFF), false);  // STM, LDM
    }
    if (h < 0xE000) {
        const unsigned condition = (h >> 8) & 0xF;
        return condition >= 0xE ? plain(1) : branch(1);  // UDF, SVC; B<cond>: 1, or 1 + P taken
    }
    return branch(1);  // B
}

// The 32-bit encodings (ARMv7-M A5.3).
InstructionCost thumb32(uint16_t h1, uint16_t h2)
{
    const unsigned rn = h1 & 0xF;
    const unsigned rt = h2 >> 12;
    if ((h1 & 0xFE40) == 0xE800) {
        // LDM/STM (PUSH/POP): 1 + N, loading the PC 1 + N + P.
        const bool load = (h1 & 0x10) != 0;
        return multiple(registerCount(h2), load && (h2 & 0x8000) != 0);
    }
    if ((h1 & 0xFE40) == 0xE840) {
        if ((h1 & 0xFFF0) == 0xE8D0 && (h2 & 0xFFE0) == 0xF000) {
            // TBB/TBH: "two cycles for the load, one cycle for the add" and the refill.
            return branch(3);
        }
        const bool exclusive = (h1 & 0xFFE0) == 0xE840 || (h1 & 0xFFE0) == 0xE8C0;
        if (exclusive) {
            // LDREX and STREX pipeline exactly as LDR.
            return single(true, false, rn, (h1 & 0x10) != 0 ? rt : (h2 >> 8) & 0xF);
        }
        return plain(3);  // LDRD/STRD: 1 + N, N = 2; no pipelining with neighbours
    }
    if ((h1 & 0xFE00) == 0xEA00 || (h1 & 0xEC00) == 0xEC00 || (h1 & 0xFF00) == 0xFA00) {
        return plain(1);  // data processing (shifted register, register), coprocessor
    }
    if ((h1 & 0xF800) == 0xF000) {
        if ((h2 & 0x8000) == 0) {
            return plain(1);  // data processing (modified or plain immediate)
        }
        if ((h2 & 0x1000) != 0) {
            return branch(1);  // B (T4), BL: 1 + P
        }
        if ((h1 & 0x0380) != 0x0380) {
            return branch(1);  // B<cond> (T3): 1, or 1 + P taken
        }
        if (h1 == 0xF3BF && (h2 & 0xF0) == 0x60) {
            return plain(2);  // ISB: 1 + B, B at least a refill
        }
        return plain(1);  // MSR, MRS, hints, DSB/DMB (B may be 0), CLREX
    }
    if ((h1 & 0xFE00) == 0xF800) {
        const bool load = (h1 & 0x10) != 0;
        const bool word = (h1 & 0x60) == 0x40;
        if (load && word && rt == 15) {
            // LDR PC is blocking: two cycles for the load, then the refill.
            return branch(2);
        }
        const bool registerOffset = (h1 & 0x80) == 0 && (h2 & 0x0FC0) == 0;
        return single(load, registerOffset, rn, rt);
    }
    if ((h1 & 0xFF80) == 0xFB00) {
        const bool mul = (h2 >> 12) == 0xF && (h2 & 0xF0) == 0 && (h1 & 0x70) == 0;
        return plain(mul ? 1 : 2);  // MUL 1; MLA, MLS 2
    }
    if ((h1 & 0xFF80) == 0xFB80) {
        switch ((h1 >> 4) & 7) {
        case 1:
        case 3: {
            InstructionCost cost = plain(12);  // SDIV, UDIV: 2 to 12
            cost.divide = true;
            return cost;
        }
        case 4:
        case 6: return plain(7);  // SMLAL, UMLAL: 4 to 7, the upper bound
        default: return plain(5);  // SMULL, UMULL: 3 to 5, the upper bound
        }
    }
    return plain(1);
}

unsigned significantBits(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(value)); }

}  // namespace

InstructionCost instructionCost(uint16_t first, uint16_t second)
{
    return first >= 0xE800 ? thumb32(first, second) : thumb16(first);
}

bool pipelinesAfter(const InstructionCost& previous, const InstructionCost& next)
{
    return previous.memory == Memory::Load &&
           (next.memory == Memory::Load || next.memory == Memory::StoreRegisterOffset) &&
           next.baseRegister != previous.loadedRegister;
}

unsigned divideCycles(uint32_t dividend, uint32_t divisor, bool isSigned)
{
    if (divisor == 0) {
        return 2;
    }
    if (isSigned) {
        dividend = static_cast<int32_t>(dividend) < 0 ? 0u - dividend : dividend;
        divisor = static_cast<int32_t>(divisor) < 0 ? 0u - divisor : divisor;
    }
    const unsigned top = significantBits(dividend);
    const unsigned bottom = significantBits(divisor);
    const unsigned quotientBits = top >= bottom ? top - bottom + 1 : 0;
    return std::min(2 + (quotientBits + 2) / 3, 12u);
}

}  // namespace sim
