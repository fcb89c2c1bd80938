// Encodings against the Cortex-M3 instruction timing table: each row an
// instruction as the assembler encodes it, its cycles when the flow goes on
// to its successor, and whether a taken branch adds the refill P.
#include "sim/cpu/cycle_cost.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::InstructionCost;

struct Encoded {
    const char* name;
    uint16_t first;
    uint16_t second;
    unsigned cycles;
    bool refill;
};

std::ostream& operator<<(std::ostream& out, const Encoded& row) { return out << row.name; }

class CycleCost : public ::testing::TestWithParam<Encoded> {};

TEST_P(CycleCost, IsTheTimingTableEntry)
{
    const InstructionCost cost = sim::instructionCost(GetParam().first, GetParam().second);
    EXPECT_EQ(cost.cycles, GetParam().cycles);
    EXPECT_EQ(cost.refill, GetParam().refill);
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, CycleCost,
    ::testing::Values(Encoded{"nop", 0xBF00, 0, 1, false}, Encoded{"adds_r0_1", 0x3001, 0, 1, false},
                      Encoded{"muls_r0_r1", 0x4348, 0, 1, false}, Encoded{"bx_lr", 0x4770, 0, 1, true},
                      Encoded{"mov_pc_r0", 0x4687, 0, 1, true}, Encoded{"cmp_r8_r0", 0x4580, 0, 1, false},
                      Encoded{"ldr_literal", 0x4801, 0, 2, false}, Encoded{"ldr_r1_r0", 0x6801, 0, 2, false},
                      Encoded{"str_r1_r0_4", 0x6041, 0, 1, false}, Encoded{"str_r2_r0_r1", 0x5042, 0, 2, false},
                      Encoded{"ldrb_r2_r0_r1", 0x5C42, 0, 2, false}, Encoded{"str_sp", 0x9001, 0, 1, false},
                      Encoded{"push_r4_lr", 0xB510, 0, 3, false}, Encoded{"pop_r4_pc", 0xBD10, 0, 3, true},
                      Encoded{"ldm_r0_r1_r3", 0xC80E, 0, 4, false}, Encoded{"stm_r0_r1", 0xC002, 0, 2, false},
                      Encoded{"bne", 0xD1FC, 0, 1, true}, Encoded{"svc", 0xDF00, 0, 1, false},
                      Encoded{"b", 0xE7FE, 0, 1, true}, Encoded{"cbz_r0", 0xB108, 0, 1, true},
                      Encoded{"bl", 0xF000, 0xF800, 1, true}, Encoded{"b_w", 0xF000, 0xB800, 1, true},
                      Encoded{"beq_w", 0xF000, 0x8000, 1, true}, Encoded{"mov_w", 0xF04F, 0x0001, 1, false},
                      Encoded{"mul", 0xFB00, 0xF001, 1, false}, Encoded{"mla", 0xFB00, 0x2001, 2, false},
                      Encoded{"umull", 0xFBA0, 0x0102, 5, false}, Encoded{"umlal", 0xFBE0, 0x0102, 7, false},
                      Encoded{"udiv_bound", 0xFBB0, 0xF0F1, 12, false}, Encoded{"ldr_pc", 0xF8D0, 0xF000, 2, true},
                      Encoded{"pop_w_r4_pc", 0xE8BD, 0x8010, 3, true}, Encoded{"tbb", 0xE8D0, 0xF001, 3, true},
                      Encoded{"ldrd", 0xE9D0, 0x2300, 3, false}, Encoded{"isb", 0xF3BF, 0x8F6F, 2, false},
                      Encoded{"dmb", 0xF3BF, 0x8F5F, 1, false}, Encoded{"ldr_w_register", 0xF850, 0x1022, 2, false},
                      Encoded{"str_w_register", 0xF840, 0x1022, 2, false}, Encoded{"str_w_imm", 0xF8C0, 0x1004, 1, false}),
    [](const ::testing::TestParamInfo<Encoded>& row) { return std::string(row.param.name); });

struct Pair {
    const char* name;
    uint16_t first;
    uint16_t next;
    bool pipelines;
};

std::ostream& operator<<(std::ostream& out, const Pair& row) { return out << row.name; }

class LoadStorePipelining : public ::testing::TestWithParam<Pair> {};

TEST_P(LoadStorePipelining, SavesTheCycleOnlyAfterALoadNotFeedingTheAddress)
{
    EXPECT_EQ(sim::pipelinesAfter(sim::instructionCost(GetParam().first, 0), sim::instructionCost(GetParam().next, 0)),
              GetParam().pipelines);
}

// "LDR R0,[R1]; LDR R1,[R2] - normally three cycles total"; a store with a
// register offset after a load likewise; nothing after a store.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LoadStorePipelining,
    ::testing::Values(Pair{"load_then_load", 0x6808, 0x6811, true},             // ldr r0,[r1]; ldr r1,[r2]
                      Pair{"load_then_store_register", 0x5850, 0x5050, true},   // ldr r0,[r2,r1]; str r0,[r2,r1]
                      Pair{"load_then_its_address", 0x6801, 0x680A, false},     // ldr r1,[r0]; ldr r2,[r1]
                      Pair{"store_then_load", 0x6001, 0x6842, false},           // str r1,[r0]; ldr r2,[r0,#4]
                      Pair{"alu_then_load", 0x3001, 0x6801, false}),            // adds r0,#1; ldr r1,[r0]
    [](const ::testing::TestParamInfo<Pair>& row) { return std::string(row.param.name); });

struct Division {
    const char* name;
    uint32_t dividend;
    uint32_t divisor;
    bool isSigned;
    unsigned cycles;
};

std::ostream& operator<<(std::ostream& out, const Division& row) { return out << row.name; }

class DivideCycles : public ::testing::TestWithParam<Division> {};

TEST_P(DivideCycles, RunFromTwoToTwelveByTheQuotientsSize)
{
    const Division& d = GetParam();
    EXPECT_EQ(sim::divideCycles(d.dividend, d.divisor, d.isSigned), d.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, DivideCycles,
    ::testing::Values(Division{"by_zero", 100, 0, false, 2}, Division{"divisor_larger", 3, 10, false, 2},
                      Division{"one_bit_quotient", 10, 9, false, 3}, Division{"full_word_by_one", 0xFFFFFFFF, 1, false, 12},
                      Division{"signed_magnitudes", 0xFFFFFF00, 0xFFFFFFFF, true, 5}),
    [](const ::testing::TestParamInfo<Division>& row) { return std::string(row.param.name); });

}  // namespace
