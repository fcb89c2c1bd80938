// The core's exception model on a tiny hand-assembled image (no firmware):
// the 8-word frame and EXC_RETURN on entry, unstacking on return, nesting,
// tail-chaining in priority-then-number order, level-sensitive requests that
// re-enter, and a bus fault taken through the image's HardFault vector.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/board/board.h"

namespace {

using sim::Time;
using sim::fromMicroseconds;

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kStackTop = 0x20005000;
constexpr uint32_t kLog = 0x20000000;

// Thread code: r4 = log pointer, r0-r3 and r12 set to values the frame must
// show, then a branch to itself.
constexpr uint32_t kReset = kFlash + 0x100;
const std::vector<uint16_t> kThreadCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29       r4 = 0x20000000
    0x20A0,  // movs r0, #0xA0
    0x21A1,  // movs r1, #0xA1
    0x22A2,  // movs r2, #0xA2
    0x23A3,  // movs r3, #0xA3
    0x25AC,  // movs r5, #0xAC
    0x46AC,  // mov  r12, r5
    0xE7FE,  // park: b .
};
constexpr uint32_t kPark = kFlash + 0x110;

// One handler for every IRQ: appends {IPSR, LR, SP} to the log at r4.
constexpr uint32_t kHandler = kFlash + 0x112;
const std::vector<uint16_t> kHandlerCode = {
    0xF3EF, 0x8105,  // mrs  r1, ipsr
    0x6021,          // str  r1, [r4, #0]
    0x4671,          // mov  r1, lr
    0x6061,          // str  r1, [r4, #4]
    0x4669,          // mov  r1, sp
    0x60A1,          // str  r1, [r4, #8]
    0x340C,          // adds r4, #12
    0x4770,          // bx   lr
};

// Thread code that reads 0x60000000, where the chip has nothing.
constexpr uint32_t kFaulting = kFlash + 0x124;
const std::vector<uint16_t> kFaultingCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29
    0x2103,  // movs r1, #3
    0x0749,  // lsls r1, r1, #29       r1 = 0x60000000
    0x6808,  // ldr  r0, [r1]
    0xE7FE,  // b .
};
constexpr uint32_t kFaultingLoad = kFlash + 0x12C;

// HardFault: logs like the IRQ handler, then stays.
constexpr uint32_t kHardFault = kFlash + 0x130;
const std::vector<uint16_t> kHardFaultCode = {
    0xF3EF, 0x8105, 0x6021, 0x4671, 0x6061, 0x4669, 0x60A1, 0x340C,
    0xE7FE,  // b .
};
constexpr uint32_t kHardFaultStay = kHardFault + 16;

// Thread code with an undefined instruction, and thread code branching to
// 0x60000000, where nothing can be fetched.
constexpr uint32_t kUndefined = kFlash + 0x144;
const std::vector<uint16_t> kUndefinedCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29       the HardFault handler's log
    0xDE00,  // udf #0
    0xE7FE,  // b .
};
constexpr uint32_t kUndefinedInstruction = kUndefined + 4;
constexpr uint32_t kBadBranch = kFlash + 0x14C;
const std::vector<uint16_t> kBadBranchCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29
    0x2103,  // movs r1, #3
    0x0749,  // lsls r1, r1, #29       r1 = 0x60000000
    0x3101,  // adds r1, #1            Thumb bit
    0x4708,  // bx   r1
};

// Thread code storing a word at 0x20004FFE, whose upper half lies past the
// end of SRAM.
constexpr uint32_t kStraddling = kFlash + 0x158;
const std::vector<uint16_t> kStraddlingCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29
    0x2101,  // movs r1, #1
    0x0749,  // lsls r1, r1, #29       r1 = 0x20000000
    0x2250,  // movs r2, #0x50
    0x0212,  // lsls r2, r2, #8        r2 = 0x5000
    0x1889,  // adds r1, r1, r2        r1 = 0x20005000, the end of SRAM
    0x3902,  // subs r1, #2
    0x6008,  // str  r0, [r1]
    0xE7FE,  // b .
};
constexpr uint32_t kStraddlingStore = kStraddling + 16;

// Thread code that sets r1 to an address between two register windows, r0
// to 5, and loads or stores r0 there with a post-indexed LDR.W or STR.W.
constexpr uint32_t kBetweenWindows = kFlash + 0x16C;
constexpr uint32_t kBetweenWindowsSize = 24;
std::vector<uint16_t> betweenWindowsCode(uint16_t top, uint16_t middle, uint16_t middleShift, uint16_t access)
{
    return {
        0x2401,                                                  // movs r4, #1
        0x0764,                                                  // lsls r4, r4, #29
        static_cast<uint16_t>(0x2100 | top),                     // movs r1, #top
        0x0609,                                                  // lsls r1, r1, #24
        static_cast<uint16_t>(0x2200 | middle),                  // movs r2, #middle
        static_cast<uint16_t>(0x0012 | (middleShift << 6)),      // lsls r2, r2, #middleShift
        0x1889,                                                  // adds r1, r1, r2
        0x2005,                                                  // movs r0, #5
        access, 0x0B04,                                          // ldr.w / str.w r0, [r1], #4
        0xE7FE,                                                  // b .
    };
}
constexpr uint16_t kLdrW = 0xF851;
constexpr uint16_t kStrW = 0xF841;
struct BetweenWindows {
    const char* name;
    std::vector<uint16_t> code;
    uint32_t address;
};
// GPIOF's place (the chip has none) between GPIOE and ADC1, and the system
// area between the FPB and the SCS.
const std::vector<BetweenWindows> kBetweenWindowsCases = {
    {"LoadWherePortFWouldBe", betweenWindowsCode(0x40, 0x47, 10, kLdrW), 0x40011C00},
    {"StoreWherePortFWouldBe", betweenWindowsCode(0x40, 0x47, 10, kStrW), 0x40011C00},
    {"LoadPastTheFpb", betweenWindowsCode(0xE0, 0x03, 12, kLdrW), 0xE0003000},
};

// Thread code branching to where GPIOF would be: execute-never, as the whole
// peripheral area is, window or not.
constexpr uint32_t kFetchBetweenWindows = kBetweenWindows + 4 * kBetweenWindowsSize;
const std::vector<uint16_t> kFetchBetweenWindowsCode = {
    0x2401,  // movs r4, #1
    0x0764,  // lsls r4, r4, #29
    0x2140,  // movs r1, #0x40
    0x0609,  // lsls r1, r1, #24
    0x2247,  // movs r2, #0x47
    0x0292,  // lsls r2, r2, #10
    0x1889,  // adds r1, r1, r2       r1 = 0x40011C00
    0x3101,  // adds r1, #1           Thumb bit
    0x4708,  // bx   r1
};

constexpr unsigned kTim2 = sim::stm32f103::irq::TIM2;
constexpr unsigned kI2c1Event = sim::stm32f103::irq::I2C1_EV;
constexpr unsigned kI2c1Error = sim::stm32f103::irq::I2C1_ER;
constexpr unsigned kExceptionTim2 = 16 + kTim2;
constexpr unsigned kExceptionI2c1Event = 16 + kI2c1Event;
constexpr unsigned kExceptionI2c1Error = 16 + kI2c1Error;

constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;

constexpr uint32_t SCB_CCR = 0x14;
constexpr uint32_t SCB_CFSR = 0x28;
constexpr uint32_t SCB_HFSR = 0x2C;
constexpr uint32_t SCB_BFAR = 0x38;
constexpr uint32_t NVIC_ISER0 = 0x000;
constexpr uint32_t NVIC_ISPR0 = 0x100;
constexpr uint32_t NVIC_IPR0 = 0x300;

struct LogEntry {
    uint32_t ipsr;
    uint32_t lr;
    uint32_t sp;
    bool operator==(const LogEntry& other) const
    {
        return ipsr == other.ipsr && lr == other.lr && sp == other.sp;
    }
};

void PrintTo(const LogEntry& e, std::ostream* out)
{
    *out << std::hex << "{exception " << std::dec << e.ipsr << std::hex << ", LR 0x" << e.lr << ", SP 0x" << e.sp
         << "}";
}

class CoreRig {
public:
    explicit CoreRig(uint32_t resetHandler = kReset, uint32_t initialSp = kStackTop)
    {
        std::vector<uint8_t> image(0x200, 0xFF);
        const auto word = [&](uint32_t offset, uint32_t value) {
            for (int i = 0; i < 4; i++) {
                image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        };
        const auto code = [&](uint32_t address, const std::vector<uint16_t>& halfwords) {
            uint32_t offset = address - kFlash;
            for (uint16_t h : halfwords) {
                image[offset++] = static_cast<uint8_t>(h);
                image[offset++] = static_cast<uint8_t>(h >> 8);
            }
        };
        word(0x00, initialSp);
        word(0x04, resetHandler | 1);
        word(0x0C, kHardFault | 1);
        for (unsigned irq : {kTim2, kI2c1Event, kI2c1Error}) {
            word(0x40 + 4 * irq, kHandler | 1);
        }
        code(kReset, kThreadCode);
        code(kHandler, kHandlerCode);
        code(kFaulting, kFaultingCode);
        code(kHardFault, kHardFaultCode);
        code(kUndefined, kUndefinedCode);
        code(kBadBranch, kBadBranchCode);
        code(kStraddling, kStraddlingCode);
        code(kFetchBetweenWindows, kFetchBetweenWindowsCode);
        for (size_t i = 0; i < kBetweenWindowsCases.size(); i++) {
            code(kBetweenWindows + static_cast<uint32_t>(i) * kBetweenWindowsSize, kBetweenWindowsCases[i].code);
        }
        board_.cpu().writeFlash(kFlash, image);
        board_.reset();
    }

    sim::Board& board() { return board_; }

    void enableAndPend(std::initializer_list<unsigned> irqs)
    {
        uint32_t bank[2] = {0, 0};
        for (unsigned irq : irqs) {
            bank[irq / 32] |= 1u << (irq % 32);
        }
        for (uint32_t b = 0; b < 2; b++) {
            board_.nvic().busWrite(NVIC_ISER0 + 4 * b, 4, bank[b]);
            board_.nvic().busWrite(NVIC_ISPR0 + 4 * b, 4, bank[b]);
        }
    }
    void setPriority(unsigned irq, uint8_t priority) { board_.nvic().busWrite(NVIC_IPR0 + irq, 1, priority); }

    std::vector<LogEntry> log()
    {
        std::vector<LogEntry> entries;
        const uint32_t end = board_.cpu().reg(UC_ARM_REG_R4);
        for (uint32_t a = kLog; a < end; a += 12) {
            entries.push_back({board_.read32(a), board_.read32(a + 4), board_.read32(a + 8)});
        }
        return entries;
    }

    std::vector<uint32_t> frameAt(uint32_t sp)
    {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < 8; i++) {
            words.push_back(board_.read32(sp + 4 * i));
        }
        return words;
    }

private:
    sim::Board board_;
};

struct FrameCase {
    const char* name;
    uint32_t initialSp;
    bool stkalign;
    uint32_t frame;
    bool padded;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class ExceptionEntryTest : public ::testing::TestWithParam<FrameCase> {};

// From Thread mode at the parked branch: R0-R3, R12, LR, return address and
// xPSR on the main stack, LR = EXC_RETURN to Thread; on return all of it
// comes back, including the padding word when CCR.STKALIGN added one.
TEST_P(ExceptionEntryTest, EntryStacksTheFrameAndReturnUnstacksIt)
{
    const FrameCase& c = GetParam();
    CoreRig core(kReset, c.initialSp);
    core.board().scb().busWrite(SCB_CCR, 4, c.stkalign ? 1u << 9 : 0);
    ASSERT_EQ(core.board().runUntil(kPark, fromMicroseconds(100)).end, sim::Board::End::Breakpoint);

    core.enableAndPend({kTim2});
    core.board().runFor(fromMicroseconds(20));

    EXPECT_EQ(core.log(), (std::vector<LogEntry>{{kExceptionTim2, kExcReturnThread, c.frame}}));
    const std::vector<uint32_t> frame = core.frameAt(c.frame);
    EXPECT_EQ(std::vector<uint32_t>(frame.begin(), frame.begin() + 7),
              (std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xAC, 0xFFFFFFFF, kPark}))
        << "R0-R3, R12, LR (reset value), return address";
    EXPECT_EQ(frame[7] & 0x07FFFFFF, 0x01000000u | (c.padded ? 1u << 9 : 0)) << "xPSR: Thumb, Thread, padding";

    sim::Cpu& cpu = core.board().cpu();
    EXPECT_EQ(cpu.reg(UC_ARM_REG_SP), c.initialSp);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), 0xA1u) << "the handler's r1 is gone";
    EXPECT_EQ(cpu.reg(UC_ARM_REG_XPSR) & 0x1FF, 0u);
    EXPECT_EQ(cpu.pc(), kPark);
}

INSTANTIATE_TEST_SUITE_P(Alignment, ExceptionEntryTest,
                         ::testing::Values(FrameCase{"AlignedStack", kStackTop, false, kStackTop - 32, false},
                                           FrameCase{"WordAlignedStack", kStackTop - 4, false, kStackTop - 36, false},
                                           FrameCase{"WordAlignedStackWithStkalign", kStackTop - 4, true,
                                                     kStackTop - 40, true},
                                           FrameCase{"AlignedStackWithStkalign", kStackTop, true, kStackTop - 32,
                                                     false}),
                         [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

TEST(ExceptionOrder, EqualPrioritiesPendingTogetherRunInNumberOrderTailChained)
{
    CoreRig core;
    ASSERT_EQ(core.board().runUntil(kPark, fromMicroseconds(100)).end, sim::Board::End::Breakpoint);
    core.enableAndPend({kI2c1Error, kI2c1Event, kTim2});
    core.board().runFor(fromMicroseconds(50));

    // One frame for all three: each handler starts on the same stack with
    // the same EXC_RETURN.
    const uint32_t sp = kStackTop - 32;
    EXPECT_EQ(core.log(), (std::vector<LogEntry>{{kExceptionTim2, kExcReturnThread, sp},
                                                 {kExceptionI2c1Event, kExcReturnThread, sp},
                                                 {kExceptionI2c1Error, kExcReturnThread, sp}}));
    EXPECT_EQ(core.board().cpu().reg(UC_ARM_REG_SP), kStackTop);
}

TEST(ExceptionOrder, HigherPriorityArrivingInAHandlerNestsWithHandlerExcReturn)
{
    CoreRig core;
    core.setPriority(kTim2, 0x40);
    ASSERT_EQ(core.board().runUntil(kPark, fromMicroseconds(100)).end, sim::Board::End::Breakpoint);
    core.enableAndPend({kTim2});
    ASSERT_EQ(core.board().runUntil(kHandler, fromMicroseconds(100)).end, sim::Board::End::Breakpoint);

    core.enableAndPend({kI2c1Event});
    core.board().runFor(fromMicroseconds(50));

    const uint32_t outer = kStackTop - 32;
    const uint32_t inner = outer - 32;
    EXPECT_EQ(core.log(), (std::vector<LogEntry>{{kExceptionI2c1Event, kExcReturnHandler, inner},
                                                 {kExceptionTim2, kExcReturnThread, outer}}));
    const std::vector<uint32_t> frame = core.frameAt(inner);
    EXPECT_EQ(frame[5], kExcReturnThread) << "the interrupted handler's LR";
    EXPECT_EQ(frame[6], kHandler) << "its first instruction, not yet run";
    EXPECT_EQ(frame[7] & 0x1FF, kExceptionTim2);
}

TEST(ExceptionOrder, LineHeldHighReentersTheHandlerUntilItDrops)
{
    CoreRig core;
    ASSERT_EQ(core.board().runUntil(kPark, fromMicroseconds(100)).end, sim::Board::End::Breakpoint);
    core.board().nvic().busWrite(NVIC_ISER0, 4, 1u << kTim2);
    core.board().nvic().setIrqLine(kTim2, true);
    core.board().runFor(fromMicroseconds(20));
    const size_t whileHigh = core.log().size();
    EXPECT_GE(whileHigh, 3u);

    core.board().nvic().setIrqLine(kTim2, false);
    core.board().runFor(fromMicroseconds(5));  // lets the handler now running return
    const size_t afterDrop = core.log().size();
    core.board().runFor(fromMicroseconds(50));
    EXPECT_EQ(core.log().size(), afterDrop);
    EXPECT_LE(afterDrop, whileHigh + 1);
    for (const LogEntry& entry : core.log()) {
        EXPECT_EQ(entry, (LogEntry{kExceptionTim2, kExcReturnThread, kStackTop - 32}));
    }
    EXPECT_EQ(core.board().cpu().pc(), kPark);
}

TEST(ExceptionFaults, UnmappedLoadEntersHardFaultThroughTheImagesVector)
{
    CoreRig core(kFaulting);
    const sim::Board::Outcome outcome = core.board().runFor(fromMicroseconds(100));
    EXPECT_EQ(outcome.end, sim::Board::End::Fault);
    EXPECT_NE(outcome.message.find("HardFault"), std::string::npos) << outcome.message;

    const uint32_t sp = kStackTop - 32;
    EXPECT_EQ(core.log(), (std::vector<LogEntry>{{3, kExcReturnThread, sp}}));
    EXPECT_EQ(core.frameAt(sp)[6], kFaultingLoad) << "the return address is the faulting load";
    EXPECT_EQ(core.board().cpu().pc(), kHardFaultStay);

    sim::Scb& scb = core.board().scb();
    EXPECT_EQ(scb.busRead(SCB_CFSR, 4), (1u << 9) | (1u << 15)) << "PRECISERR, BFARVALID";
    EXPECT_EQ(scb.busRead(SCB_BFAR, 4), 0x60000000u);
    EXPECT_EQ(scb.busRead(SCB_HFSR, 4), 1u << 30) << "FORCED";
}

struct FaultCase {
    const char* name;
    uint32_t entry;          // the thread code that faults
    uint32_t cfsr;           // the fault status the HardFault handler finds
    uint32_t returnAddress;  // stacked: the instruction that faulted
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ExceptionFaultKinds : public ::testing::TestWithParam<FaultCase> {};

// The configurable faults are disabled out of reset, so each escalates to
// HardFault, taken through the image's vector with the faulting address stacked.
TEST_P(ExceptionFaultKinds, EscalateToHardFaultWithTheirStatus)
{
    const FaultCase& c = GetParam();
    CoreRig core(c.entry);
    const sim::Board::Outcome outcome = core.board().runFor(fromMicroseconds(100));
    EXPECT_EQ(outcome.end, sim::Board::End::Fault);
    EXPECT_EQ(core.board().cpu().pc(), kHardFaultStay);
    EXPECT_EQ(core.frameAt(kStackTop - 32)[6], c.returnAddress);
    EXPECT_EQ(core.board().scb().busRead(SCB_CFSR, 4), c.cfsr);
    EXPECT_EQ(core.board().scb().busRead(SCB_HFSR, 4), 1u << 30) << "FORCED";
}

class AccessBetweenWindows : public ::testing::TestWithParam<size_t> {};

// Nothing answers between the register windows: a precise bus fault at the
// access, the instruction abandoned (r0 not loaded, r1 not written back).
TEST_P(AccessBetweenWindows, IsAPreciseBusFaultThatAbandonsTheInstruction)
{
    const BetweenWindows& c = kBetweenWindowsCases[GetParam()];
    const uint32_t entry = kBetweenWindows + static_cast<uint32_t>(GetParam()) * kBetweenWindowsSize;
    CoreRig core(entry);
    const sim::Board::Outcome outcome = core.board().runFor(fromMicroseconds(100));
    EXPECT_EQ(outcome.end, sim::Board::End::Fault);
    EXPECT_EQ(core.board().cpu().pc(), kHardFaultStay);
    const std::vector<uint32_t> frame = core.frameAt(kStackTop - 32);
    EXPECT_EQ(frame[0], 5u) << "r0";
    EXPECT_EQ(frame[1], c.address) << "r1";
    EXPECT_EQ(frame[6], entry + 16) << "the return address is the access";
    EXPECT_EQ(core.board().scb().busRead(SCB_CFSR, 4), (1u << 9) | (1u << 15)) << "PRECISERR, BFARVALID";
    EXPECT_EQ(core.board().scb().busRead(SCB_BFAR, 4), c.address);
    uint32_t word = 0;
    EXPECT_FALSE(core.board().cpu().readMemory(c.address, &word, 4)) << "nor does it answer the core's own reads";
}

INSTANTIATE_TEST_SUITE_P(Places, AccessBetweenWindows, ::testing::Range<size_t>(0, kBetweenWindowsCases.size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(kBetweenWindowsCases[param.param].name);
                         });

INSTANTIATE_TEST_SUITE_P(Kinds, ExceptionFaultKinds,
                         ::testing::Values(FaultCase{"UndefinedInstruction", kUndefined, 1u << 16, kUndefinedInstruction},
                                           FaultCase{"FetchFromNowhere", kBadBranch, 1u << 8, 0x60000000},
                                           FaultCase{"FetchBetweenWindows", kFetchBetweenWindows, 1u << 0, 0x40011C00},
                                           FaultCase{"StoreAcrossTheEndOfSram", kStraddling, (1u << 9) | (1u << 15),
                                                     kStraddlingStore}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
