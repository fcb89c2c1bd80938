// The system bus serves any master, not only the CPU: a register window
// behind its clock gate, a block without a model, the bit-band aliases of
// SRAM and of the peripheral space, and the debugger's side-effect-free view.
// A window that overlaps another is the chip's mistake, refused when mapped.
#include "sim/core/system_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/sim/model_rig.h"

namespace {

using sim::Access;
using sim::Block;
using sim::ClockGate;
using sim::Diagnostics;
using sim::Register;
using sim::SystemBus;

constexpr Register REG{0x04, "REG"};

class OneRegister : public sim::Peripheral {
public:
    explicit OneRegister(sim::ModelContext& context)
        : Peripheral("BLOCK", {{REG, {REG.field("VALUE", 0, 32, Access::ReadWrite)}}}, context)
    {
    }

protected:
    uint32_t readRegister(uint32_t offset) override
    {
        reads++;
        return Peripheral::readRegister(offset);
    }

public:
    int reads = 0;
};

class Gates : public sim::ClockGates {
public:
    bool clockEnabled(const ClockGate&) const override { return on; }
    bool heldInReset(const ClockGate&) const override { return held; }
    bool on = true;
    bool held = false;
};

class BusRig : public velquarin_model_test::ModelRig {
public:
    BusRig()
    {
        bus.setClockGates(gates);
        bus.mapModel(kBlock, model);
        bus.mapUnmodelled(kQuiet);
        bus.mapBitBand(SystemBus::kSramAlias, SystemBus::kSramBase, SystemBus::kSramSize);
        bus.mapBitBand(SystemBus::kPeripheralAlias, SystemBus::kPeripheralBase, SystemBus::kPeripheralSize);
    }

    static inline const Block kBlock{"BLOCK", 0x40010000, 0x400, ClockGate{sim::Bus::Apb2, 0}, {}, {}};
    static inline const Block kQuiet{"QUIET", 0x40010400, 0x400, std::nullopt, {}, {}};
    SystemBus bus{context};
    Gates gates;
    OneRegister model{context};
};

TEST(SystemBus, AMasterReachesAModelBehindItsClockGate)
{
    BusRig rig;
    rig.bus.write(BusRig::kBlock.base + REG, 4, 0x12345678);
    EXPECT_EQ(rig.bus.read(BusRig::kBlock.base + REG, 4), 0x12345678u);
    EXPECT_EQ(rig.bus.read(BusRig::kBlock.base + REG + 2, 2), 0x1234u);

    rig.gates.held = true;
    rig.bus.write(BusRig::kBlock.base + REG, 4, 0);
    EXPECT_EQ(rig.model.peek(REG), 0x12345678u) << "held in reset: the write is lost";
    rig.gates.held = false;

    rig.gates.on = false;
    EXPECT_EQ(rig.bus.read(BusRig::kBlock.base + REG, 4), 0u);
    EXPECT_EQ(rig.bus.debuggerRead(BusRig::kBlock.base + REG), 0u);
    ASSERT_EQ(rig.diagnostics.messages(Diagnostics::Kind::GuestError).size(), 1u);
    EXPECT_EQ(rig.diagnostics.messages(Diagnostics::Kind::GuestError)[0],
              "BLOCK: read while its RCC clock is off (reads 0, writes ignored)");
}

TEST(SystemBus, TheDebuggersViewHasNoSideEffectsAndIsNotReportedAsTheFirmwares)
{
    BusRig rig;
    rig.bus.write(BusRig::kBlock.base + REG, 4, 0xA5);
    EXPECT_EQ(rig.bus.debuggerRead(BusRig::kBlock.base + REG), 0xA5u);
    EXPECT_EQ(rig.model.reads, 0);
    EXPECT_EQ(rig.bus.debuggerRead(BusRig::kQuiet.base), 0u);
    EXPECT_TRUE(rig.bus.debuggerWrite(BusRig::kQuiet.base, 4, 1));
    rig.gates.on = false;
    EXPECT_TRUE(rig.bus.debuggerWrite(BusRig::kBlock.base + REG, 4, 0x5A));
    rig.gates.on = true;
    EXPECT_EQ(rig.model.peek(REG), 0xA5u) << "lost, as the firmware's write would be";
    EXPECT_EQ(rig.diagnostics.count(Diagnostics::Kind::GuestError) + rig.diagnostics.count(Diagnostics::Kind::Unimplemented),
              0u);
    EXPECT_FALSE(rig.bus.debuggerRead(0x40011C00)) << "nothing answers at GPIOF";
    EXPECT_FALSE(rig.bus.debuggerWrite(0x40011C00, 4, 0));
}

TEST(SystemBus, ABlockWithoutAModelReadsZeroAndIsReportedOnceByName)
{
    BusRig rig;
    rig.bus.write(BusRig::kQuiet.base + 8, 4, 0xFFFFFFFF);
    EXPECT_EQ(rig.bus.read(BusRig::kQuiet.base + 8, 4), 0u);
    ASSERT_EQ(rig.diagnostics.count(Diagnostics::Kind::Unimplemented), 1u);
    EXPECT_EQ(rig.diagnostics.messages(Diagnostics::Kind::Unimplemented)[0].rfind("QUIET (0x40010400..0x400107ff)", 0),
              0u);
}

TEST(SystemBus, BitBandAliasesSetAndClearOneBitOfSramAndOfARegister)
{
    BusRig rig;
    const uint32_t word = SystemBus::kSramBase + 0x100;
    rig.bus.write(SystemBus::kSramAlias + 32 * 0x100 + 4 * 5, 4, 1);
    uint32_t stored = 0;
    std::memcpy(&stored, &rig.bus.sram()[word - SystemBus::kSramBase], 4);
    EXPECT_EQ(stored, 1u << 5);
    EXPECT_EQ(rig.bus.read(SystemBus::kSramAlias + 32 * 0x100 + 4 * 5, 4), 1u);

    const uint32_t regAlias = SystemBus::kPeripheralAlias + 32 * (BusRig::kBlock.base + REG - SystemBus::kPeripheralBase);
    rig.bus.write(BusRig::kBlock.base + REG, 4, 0xF0);
    rig.bus.write(regAlias + 4 * 4, 4, 0);
    rig.bus.write(regAlias + 4 * 0, 4, 3);  // only bit 0 of the value counts
    EXPECT_EQ(rig.model.peek(REG), 0xE1u);
    EXPECT_EQ(rig.bus.read(regAlias + 4 * 7, 4), 1u);
}

// What DMA will need: flash (and its alias at 0) and the system memory
// read, SRAM read and written, flash not written, and a bus error where
// nothing answers.
TEST(SystemBus, AMasterOtherThanTheCpuReachesTheMemories)
{
    BusRig rig;
    rig.bus.flash()[0x10] = 0x5A;
    rig.bus.systemMemory()[0x7E0] = 0x40;
    EXPECT_EQ(rig.bus.read(SystemBus::kFlashBase + 0x10, 1), 0x5Au);
    EXPECT_EQ(rig.bus.read(0x10, 1), 0x5Au);
    EXPECT_EQ(rig.bus.read(SystemBus::kSystemMemoryBase + 0x7E0, 2), 0x40u);
    rig.bus.write(SystemBus::kSramBase + 0x20, 2, 0xBEEF);
    EXPECT_EQ(rig.bus.read(SystemBus::kSramBase + 0x20, 4), 0xBEEFu);
    rig.bus.write(SystemBus::kFlashBase + 0x10, 1, 0);
    EXPECT_EQ(rig.bus.read(SystemBus::kFlashBase + 0x10, 1), 0x5Au);
    EXPECT_TRUE(rig.bus.answers(SystemBus::kSramBase + SystemBus::kSramSize - 4, 4));
    EXPECT_FALSE(rig.bus.answers(SystemBus::kSramBase + SystemBus::kSramSize - 2, 4)) << "across the end of SRAM";
    EXPECT_FALSE(rig.bus.answers(0x40011C00, 4)) << "GPIOF: the chip has none";
}

// The engine maps the windows side by side as one span; what lies between
// windows stays outside every span, so that an access there faults.
TEST(SystemBus, WindowsSideBySideMakeOneSpanAndOverlapsAreRefused)
{
    BusRig rig;
    const std::vector<SystemBus::Span> spans = rig.bus.ioSpans();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1].base, BusRig::kBlock.base);
    EXPECT_EQ(spans[1].size, 0x800u);
    EXPECT_FALSE(rig.bus.ioWindowAt(BusRig::kQuiet.base + 0x400));
    EXPECT_THROW(rig.bus.mapUnmodelled(Block{"OVERLAP", 0x40010400, 0x400, std::nullopt, {}, {}}), std::logic_error);
}

// The engine maps each area of the memory map as one region, the gaps
// between its windows included: the bus tells where windows cover.
TEST(SystemBus, EachAreaIsOneRegionAndTheWindowsTellItsGaps)
{
    BusRig rig;
    rig.bus.mapUnmodelled(Block{"FAR", 0x40020000, 0x400, std::nullopt, {}, {}});
    const std::vector<SystemBus::Span> regions = rig.bus.ioRegions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].base, SystemBus::kSramAlias);
    EXPECT_EQ(regions[1].base, BusRig::kBlock.base);
    EXPECT_EQ(regions[1].base + regions[1].size, SystemBus::kPeripheralAlias + 32 * SystemBus::kPeripheralSize);
    EXPECT_TRUE(rig.bus.windowsCover(BusRig::kBlock.base + 0x3FC, 8)) << "two windows side by side";
    EXPECT_FALSE(rig.bus.windowsCover(BusRig::kQuiet.base + 0x3FC, 8)) << "into the gap after QUIET";
    EXPECT_FALSE(rig.bus.windowsCover(0x40010800, 4));
    EXPECT_TRUE(rig.bus.windowsCover(0x40020000, 4));
}

}  // namespace
