// The NVIC alone: its set/clear register pairs and priority bytes, the
// arbitration the core asks it for (group priority from PRIGROUP decides
// pre-emption, then the full priority, then the lowest exception number),
// and peripheral requests as levels.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/scb.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Nvic;

// Offsets are the ones Nvic::busRead and busWrite take. The enable, pending and active registers
// hold one bit per IRQ, 32 to a word; the bytes from IPR0 on hold one priority per IRQ.
constexpr uint32_t ISER0 = 0x000;
constexpr uint32_t ISER1 = 0x004;
constexpr uint32_t ICER0 = 0x080;
constexpr uint32_t ICER1 = 0x084;
constexpr uint32_t ISPR0 = 0x100;
constexpr uint32_t ICPR0 = 0x180;
constexpr uint32_t IABR0 = 0x200;
constexpr uint32_t IPR0 = 0x300;
constexpr uint32_t STIR = 0xE00;

// These four are spread over both banks on purpose: TIM2 and the I2C1 event have their bits in
// word 0, the I2C1 error and USART1 in word 1, where the bit is the IRQ number minus 32.
constexpr unsigned kTim2 = sim::stm32f103::irq::TIM2;
constexpr unsigned kI2c1Event = sim::stm32f103::irq::I2C1_EV;
constexpr unsigned kI2c1Error = sim::stm32f103::irq::I2C1_ER;
constexpr unsigned kUsart1 = sim::stm32f103::irq::USART1;

// Two numberings meet in these tests. Register bits, priority bytes, STIR and setIrqLine go by IRQ
// number, while pending, setPending, activate, deactivate, priority and pendingToTake go by
// exception number. Passing one for the other would address a different interrupt.
constexpr unsigned exception(unsigned irq) { return Nvic::FirstIrq + irq; }

class NvicRig : public velquarin_model_test::ModelRig {
public:
    uint32_t read(uint32_t offset) { return nvic.busRead(offset, 4); }
    void write(uint32_t offset, uint32_t value) { nvic.busWrite(offset, 4, value); }
    // IRQ 37, for example, lands in word 1, bit 5. A plain write is enough, without reading first,
    // because zeros leave the other enables as they are.
    void enable(unsigned irq) { write(ISER0 + 4 * (irq / 32), 1u << (irq % 32)); }
    // A one-byte access, so the three other priorities in the same word keep their values.
    void setPriority(unsigned irq, uint8_t priority) { nvic.busWrite(IPR0 + irq, 1, priority); }

    // Built from the base class's context, which exists by then because bases are constructed
    // before members.
    Nvic nvic{context, sim::stm32f103::irq::kCount};
};

TEST(NvicRegisters, SetAndClearRegistersWriteOnesAndReadTheState)
{
    NvicRig n;
    n.write(ISER0, (1u << kTim2) | (1u << kI2c1Event));
    n.write(ISER1, 1u << (kI2c1Error - 32));
    EXPECT_EQ(n.read(ISER0), (1u << kTim2) | (1u << kI2c1Event));
    EXPECT_EQ(n.read(ICER0), (1u << kTim2) | (1u << kI2c1Event)) << "ICER reads the enables too";
    // Writing zeros must change nothing. The ICER0 write that follows then takes away TIM2's bit
    // alone and leaves bit 31 of the same word.
    n.write(ISER0, 0);
    n.write(ICER0, 1u << kTim2);
    EXPECT_EQ(n.read(ISER0), 1u << kI2c1Event);
    n.write(ICER1, 0);
    EXPECT_EQ(n.read(ISER1), 1u << (kI2c1Error - 32));

    // TIM2 was disabled just above, yet it can still be made pending: the pending bit doesn't
    // depend on the enable.
    n.write(ISPR0, 1u << kTim2);
    EXPECT_EQ(n.read(ICPR0), 1u << kTim2);
    EXPECT_TRUE(n.nvic.pending(exception(kTim2)));
    n.write(ICPR0, 1u << kTim2);
    EXPECT_EQ(n.read(ISPR0), 0u);
}

TEST(NvicRegisters, Bank1HasOnlyTheElevenInterruptsOfTheMediumDensityParts)
{
    NvicRig n;
    // Of the 32 ones only bits 0 to 10 stay, which are IRQ 32 to 42.
    n.write(ISER1, 0xFFFFFFFF);
    EXPECT_EQ(n.read(ISER1), 0x7FFu);
}

TEST(NvicRegisters, PriorityBytesKeepTheirFourHighBits)
{
    NvicRig n;
    // The low four bits are dropped on the write: 0xFF becomes 0xF0 and 0x5A becomes 0x50. IRQ 28
    // is the lowest byte of its word and IRQ 31 the highest.
    n.setPriority(kTim2, 0xFF);
    n.setPriority(kI2c1Event, 0x5A);
    EXPECT_EQ(n.nvic.priority(exception(kTim2)), 0xF0);
    EXPECT_EQ(n.read(IPR0 + 28), 0x500000F0u) << "IRQ 28..31 in one word, byte per IRQ";
    // A word write sets four priorities, lowest byte first: 0x78 goes to IRQ 36, 0x56 to IRQ 37
    // (USART1), 0x34 to 38 and 0x12 to 39, each cut to its high four bits.
    n.write(IPR0 + 36, 0x12345678);
    EXPECT_EQ(n.read(IPR0 + 36), 0x10305070u);
    EXPECT_EQ(n.nvic.priority(exception(kUsart1)), 0x50);
}

TEST(NvicRegisters, StirPendsTheInterruptItNames)
{
    NvicRig n;
    // The value written is an IRQ number, neither a bit mask nor an exception number.
    n.write(STIR, kUsart1);
    EXPECT_TRUE(n.nvic.pending(exception(kUsart1)));
    EXPECT_EQ(n.read(STIR), 0u) << "write-only";
}

TEST(NvicRegisters, ActiveBitsShowTheInterruptsBeingHandled)
{
    NvicRig n;
    n.enable(kTim2);
    n.write(ISPR0, 1u << kTim2);
    // Activation stands for the core entering the handler. It moves the interrupt from pending to
    // active, so both registers are checked after it.
    n.nvic.activate(exception(kTim2));
    EXPECT_EQ(n.read(IABR0), 1u << kTim2);
    EXPECT_EQ(n.read(ISPR0), 0u) << "taken: no longer pending";
    n.nvic.deactivate(exception(kTim2));
    EXPECT_EQ(n.read(IABR0), 0u);
}

// ---------------------------------------------------------------------------
// Arbitration

struct Pending {
    unsigned irq;
    uint8_t priority;
};

// One arbitration: the interrupt being handled, if there is one, those that wait, and the one that
// should be taken. With activeIrq at -1 the activePriority is not used.
struct ArbitrationCase {
    const char* name;
    unsigned prigroup;
    std::vector<Pending> pending;
    int activeIrq;  // -1: Thread mode
    uint8_t activePriority;
    unsigned taken;  // IRQ number, or kNone
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ArbitrationCase& c, std::ostream* out) { *out << c.name; }

// IRQ 0 is a valid number, so "none" needs a value beyond the last IRQ, 42.
constexpr unsigned kNone = 99;

class NvicArbitrationTest : public ::testing::TestWithParam<ArbitrationCase> {};

TEST_P(NvicArbitrationTest, PendingInterruptTakenIsTheOneTheRulesPick)
{
    const ArbitrationCase& c = GetParam();
    NvicRig n;
    n.nvic.setPriorityGroup(c.prigroup);
    // The active interrupt goes through pending to active before the others are raised, so that
    // only the ones in c.pending compete, against its priority.
    if (c.activeIrq >= 0) {
        const unsigned irq = static_cast<unsigned>(c.activeIrq);
        n.enable(irq);
        n.setPriority(irq, c.activePriority);
        n.nvic.setPending(exception(irq));
        n.nvic.activate(exception(irq));
    }
    // Raised in the order of the list. The equal-priority case lists its IRQs from highest to
    // lowest, so a winner chosen by order of arrival would fail it.
    for (const Pending& p : c.pending) {
        n.enable(p.irq);
        n.setPriority(p.irq, p.priority);
        n.write(ISPR0 + 4 * (p.irq / 32), 1u << (p.irq % 32));
    }
    // Default masks hold nothing back, which leaves priorities alone to decide. A result of 0
    // means that nothing is to be taken, as no exception has that number.
    const unsigned taken = n.nvic.pendingToTake(Nvic::Masks{});
    EXPECT_EQ(taken, c.taken == kNone ? 0u : exception(c.taken));
}

// The group priority is the part of the byte above bit PRIGROUP. With 4 it is bits 7 to 5, so 0x20
// and 0x30 share a group: the lower value wins between two that wait, but can't interrupt the
// other's handler. With 5 it is bits 7 and 6: 0x40 and 0x70 are one group, while 0x30 falls in
// group 0 and pre-empts 0x40. With 7 no group bits remain, so even 0x00 can't pre-empt 0xF0.
INSTANTIATE_TEST_SUITE_P(
    Rules, NvicArbitrationTest,
    ::testing::Values(
        ArbitrationCase{"LowerValueWins", 0, {{kTim2, 0x20}, {kI2c1Event, 0x10}}, -1, 0, kI2c1Event},
        ArbitrationCase{"EqualPrioritiesGoByNumber", 0, {{kI2c1Error, 0}, {kI2c1Event, 0}, {kTim2, 0}}, -1, 0, kTim2},
        ArbitrationCase{"SubpriorityOrdersWithinAGroup", 4, {{kTim2, 0x30}, {kI2c1Event, 0x20}}, -1, 0, kI2c1Event},
        ArbitrationCase{"EqualPriorityNeverPreempts", 0, {{kTim2, 0x10}}, kI2c1Event, 0x10, kNone},
        ArbitrationCase{"HigherGroupPreempts", 0, {{kUsart1, 0x00}}, kTim2, 0x10, kUsart1},
        ArbitrationCase{"SameGroupBetterSubpriorityDoesNotPreempt", 4, {{kTim2, 0x20}}, kI2c1Event, 0x30, kNone},
        ArbitrationCase{"Prigroup5SplitsAtBit6", 5, {{kTim2, 0x40}}, kI2c1Event, 0x70, kNone},
        ArbitrationCase{"Prigroup5HigherGroupPreempts", 5, {{kTim2, 0x30}}, kI2c1Event, 0x40, kTim2},
        ArbitrationCase{"Prigroup7HasOneGroupOnly", 7, {{kTim2, 0x00}}, kI2c1Event, 0xF0, kNone},
        ArbitrationCase{"Prigroup3UsesAllFourBitsAsGroup", 3, {{kTim2, 0x10}}, kI2c1Event, 0x20, kTim2}),
    velquarin_model_test::CaseName());

TEST(NvicArbitration, AircrSetsPrigroupOnlyWithItsKey)
{
    NvicRig n;
    // The Scb works on the rig's own Nvic, so a PRIGROUP written through AIRCR shows up in
    // priorityGroup().
    sim::Scb scb(n.context, n.nvic);
    constexpr uint32_t AIRCR = 0x0C;
    // The upper half is the key and bits 10 to 8 are PRIGROUP, here 5. On reading, the upper half
    // comes back as 0xFA05 and not as the key.
    scb.busWrite(AIRCR, 4, 0x05FA0500);
    EXPECT_EQ(n.nvic.priorityGroup(), 5u);
    EXPECT_EQ(scb.busRead(AIRCR, 4), 0xFA050500u);
    scb.busWrite(AIRCR, 4, 0x00000300);
    EXPECT_EQ(n.nvic.priorityGroup(), 5u) << "no VECTKEY, no effect";
    // The write without the key is reported, and the one with it is not, hence exactly one.
    EXPECT_EQ(n.diagnostics.count(sim::Diagnostics::Kind::GuestError), 1u);
}

TEST(NvicArbitration, DisabledInterruptPendsButIsNotTaken)
{
    NvicRig n;
    n.nvic.setIrqLine(kTim2, true);
    EXPECT_TRUE(n.nvic.pending(exception(kTim2)));
    EXPECT_EQ(n.nvic.pendingToTake(Nvic::Masks{}), 0u);
    // Enabling is all it takes: the request made while disabled was kept.
    n.enable(kTim2);
    EXPECT_EQ(n.nvic.pendingToTake(Nvic::Masks{}), exception(kTim2));
}

TEST(NvicArbitration, PrimaskHoldsBackEveryConfigurablePriority)
{
    NvicRig n;
    n.enable(kTim2);
    n.write(ISPR0, 1u << kTim2);
    EXPECT_EQ(n.nvic.pendingToTake(Nvic::Masks{true}), 0u);
    // highestPending leaves PRIMASK out of account, while pendingToTake applies it.
    EXPECT_EQ(n.nvic.highestPending(), exception(kTim2));
    EXPECT_EQ(n.nvic.pendingToTake(Nvic::Masks{}), exception(kTim2));
}

// The masks are listed as PRIMASK, BASEPRI, FAULTMASK. No handler is active in these cases, so a
// request that isn't taken was held back by a mask.
struct MaskCase {
    const char* name;
    unsigned prigroup;
    uint8_t priority;  // of the pending TIM2 interrupt
    Nvic::Masks masks;
    bool taken;
};

void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class NvicMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(NvicMaskTest, MasksRaiseTheExecutionPriority)
{
    const MaskCase& c = GetParam();
    NvicRig n;
    n.nvic.setPriorityGroup(c.prigroup);
    n.enable(kTim2);
    n.setPriority(kTim2, c.priority);
    n.write(ISPR0, 1u << kTim2);
    EXPECT_EQ(n.nvic.pendingToTake(c.masks), c.taken ? exception(kTim2) : 0u);
}

// BASEPRI holds back its own group and the lower ones, and 0 turns it off. With PRIGROUP 6 only
// bit 7 is group, so 0x40 and 0x60 are equal and 0x40 is held although its value is lower. A
// BASEPRI of 0x0F has none of the four implemented bits and so counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, NvicMaskTest,
    ::testing::Values(MaskCase{"BasepriMasksEqualPriority", 0, 0x80, {false, 0x80, false}, false},
                      MaskCase{"BasepriMasksLowerPriority", 0, 0xC0, {false, 0x80, false}, false},
                      MaskCase{"BasepriLetsHigherPriorityThrough", 0, 0x40, {false, 0x80, false}, true},
                      MaskCase{"BasepriZeroMasksNothing", 0, 0xF0, {false, 0x00, false}, true},
                      MaskCase{"BasepriUnimplementedBitsIgnored", 0, 0x00, {false, 0x0F, false}, true},
                      MaskCase{"BasepriComparedByGroupPriority", 6, 0x40, {false, 0x60, false}, false},
                      MaskCase{"FaultmaskMasksPriorityZero", 0, 0x00, {false, 0x00, true}, false},
                      MaskCase{"PrimaskMasksPriorityZero", 0, 0x00, {true, 0x00, false}, false}),
    [](const ::testing::TestParamInfo<MaskCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Level-sensitive requests

TEST(NvicLevels, LineStillHighAtReturnPendsTheInterruptAgain)
{
    NvicRig n;
    n.enable(kI2c1Event);
    n.nvic.setIrqLine(kI2c1Event, true);
    n.nvic.activate(exception(kI2c1Event));
    EXPECT_FALSE(n.nvic.pending(exception(kI2c1Event))) << "not pending while its handler runs";
    // The return looks at the line again: still high, it makes the interrupt pending once more. In
    // the second pass the line falls before the return, so nothing is left to run.
    n.nvic.deactivate(exception(kI2c1Event));
    EXPECT_TRUE(n.nvic.pending(exception(kI2c1Event)));

    n.nvic.activate(exception(kI2c1Event));
    n.nvic.setIrqLine(kI2c1Event, false);
    n.nvic.deactivate(exception(kI2c1Event));
    EXPECT_FALSE(n.nvic.pending(exception(kI2c1Event)));
}

TEST(NvicLevels, NewRequestDuringTheHandlerRunsItAgain)
{
    NvicRig n;
    n.enable(kTim2);
    n.nvic.setIrqLine(kTim2, true);
    n.nvic.activate(exception(kTim2));
    // The line has to fall first, since a new request is a rise from low to high. It pends while
    // the handler is active, and the pending bit outlasts the fall that follows.
    n.nvic.setIrqLine(kTim2, false);
    n.nvic.setIrqLine(kTim2, true);
    n.nvic.setIrqLine(kTim2, false);
    EXPECT_TRUE(n.nvic.pending(exception(kTim2))) << "active and pending";
    n.nvic.deactivate(exception(kTim2));
    EXPECT_EQ(n.nvic.pendingToTake(Nvic::Masks{}), exception(kTim2));
}

TEST(NvicLevels, ClearingThePendingBitOfAHighLineDoesNotStick)
{
    NvicRig n;
    n.nvic.setIrqLine(kUsart1, true);
    // The line is still high, so the pending bit is set again at once. The same write works after
    // the line has dropped.
    n.write(ICPR0 + 4, 1u << (kUsart1 - 32));
    EXPECT_TRUE(n.nvic.pending(exception(kUsart1)));
    n.nvic.setIrqLine(kUsart1, false);
    n.write(ICPR0 + 4, 1u << (kUsart1 - 32));
    EXPECT_FALSE(n.nvic.pending(exception(kUsart1)));
}

TEST(NvicLevels, ResetClearsEnablesAndPrioritiesButNotAPeripheralsLevel)
{
    NvicRig n;
    n.enable(kTim2);
    n.setPriority(kTim2, 0x40);
    n.nvic.setIrqLine(kTim2, true);
    n.nvic.reset();
    EXPECT_EQ(n.read(ISER0), 0u);
    EXPECT_EQ(n.nvic.priority(exception(kTim2)), 0);
    // The level belongs to the peripheral, so the request is pending again after the reset, though
    // its enable is gone.
    EXPECT_TRUE(n.nvic.pending(exception(kTim2)));
}

}  // namespace
