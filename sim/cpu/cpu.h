// The Cortex-M3 core: Unicorn executes the instructions; this class maps the
// engine onto the chip's system bus (the flash, its alias at 0, SRAM and the
// system memory directly; the register windows as I/O the bus dispatches;
// everything else faults), charges the instructions' cycles on the board's
// clock (the Cortex-M3's instruction timing, cycle_cost.h, with the flash's
// wait states, translated_blocks.h, and the peripheral buses' access cycles),
// and hands the engine's exceptions, the pending interrupts and
// exception returns to the exception model (exception_model.h).
//
// A loop that only polls (its registers and every state it reads repeat
// exactly from one pass to the next) cannot change before the next event, so
// whole passes up to that event are skipped: the result is the same as
// running them, only faster. After an event that changed nothing the loop
// reads (a bit of a frame going out while it waits for TXE), the skip goes on
// at the next pass. A loop that computes (only its registers and
// memory change) runs on a second engine, pure_engine.h, as long as its code
// touches nothing else, up to the next event: the result is again the same.
//
// For a debugger the core also stops at breakpoints (several addresses),
// before an instruction that accesses a watched range (memory or a
// peripheral's register; the access is undone so that the instruction runs
// again when the core resumes), and after a single step. Nothing of this
// costs the run anything while none is set.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/peripheral.h"
#include "sim/core/status.h"
#include "sim/core/system_bus.h"
#include "sim/cpu/exception_model.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/pure_engine.h"
#include "sim/cpu/scb.h"
#include "sim/cpu/translated_blocks.h"

namespace sim {

class Cpu {
public:
    // The memories the core fetches from and keeps its stacks in, as the
    // system bus holds them.
    static constexpr uint32_t kFlashBase = SystemBus::kFlashBase;
    static constexpr uint32_t kFlashSize = SystemBus::kFlashSize;
    static constexpr uint32_t kSramBase = SystemBus::kSramBase;
    static constexpr uint32_t kSramSize = SystemBus::kSramSize;
    // Where called functions return to: a page of "b ." outside every block
    // the chip has, open only while call() runs, so that no image sees it.
    static constexpr uint32_t kCallReturn = 0x1FFFE000;

    enum class Stop {
        TimeLimit,     // the requested time has passed
        Breakpoint,    // the requested address was reached
        Watchpoint,    // the next instruction accesses a watched range
        Stepped,       // step(): one instruction ran, or an exception was entered
        Parked,        // a branch to itself in Thread mode
        CallReturned,  // a function called through call() returned
        Fault,         // lockup, a handler stuck in a loop, or an engine error
    };
    enum class WatchKind { Write, Read, Access };
    struct Result {
        Stop stop;
        std::string message;
        uint32_t dataAddress = 0;  // Watchpoint: the watched address accessed
        WatchKind watchKind = WatchKind::Access;
    };

    // What a debugger is told it can read: the memory map it receives.
    struct Region {
        enum class Kind { Rom, Flash, Ram };
        uint32_t base;
        uint32_t size;
        Kind kind;
    };

    // The bus's map is complete when the core is built: the engine maps it then.
    Cpu(ModelContext& context, SystemBus& bus, Nvic& nvic, Scb& scb);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void writeFlash(uint32_t address, const std::vector<uint8_t>& bytes);
    // For fault messages: the function that holds an address.
    void setSymbolizer(std::function<std::string(uint32_t)> describe) { describe_ = std::move(describe); }

    // Power-on reset: SP from word 0 and PC from word 1 of the table at 0.
    void reset();
    Result run(Time until, std::optional<uint32_t> breakpoint = std::nullopt);
    // Time passes with the core halted, as under a debugger: events fire,
    // interrupts pend and are taken once the core runs again.
    void halt(Time until);
    // Whether a run stops at a park: Thread mode branching to itself or
    // asleep in WFI/WFE. With a park rule set, the rule decides: given the
    // board time, it returns the time from which the park ends the run (now
    // or earlier: it ends here; kNever: not by time), and the core runs on,
    // skipping idle passes no further than that time, so that the run ends
    // where it would without skipping. Without a rule, a branch to itself
    // ends the run, and sleep only once no event is left.
    void setStopOnPark(bool stop) { stopOnPark_ = stop; }
    void setParkRule(std::function<Time(Time)> endsFrom) { parkRule_ = std::move(endsFrom); }
    // SYSRESETREQ: once the requesting instruction has completed, `reset`
    // runs (the board resets its models and the core) and the run goes on.
    void setSystemReset(std::function<void()> reset) { systemReset_ = std::move(reset); }
    void requestSystemReset();
    // An event from outside the core (an EXTI line with its event mask set):
    // sets the event register, which wakes a core waiting in WFE.
    void signalEvent() { eventRegister_ = true; }
    void setCyclePeriod(Time period) { period_ = period; }
    // FLASH_ACR: the wait states of a fetch from flash and the prefetch buffer.
    void setFlashAccess(unsigned waitStates, bool prefetch) { blocks_.setFlashAccess(waitStates, prefetch); }
    // The HCLK cycles a load or store to an APB1 or APB2 register adds.
    void setBusAccessCycles(unsigned apb1, unsigned apb2) { busAccessCycles_ = {apb1, apb2}; }
    // Off runs every polling pass instruction by instruction (to check that
    // skipping them changes nothing).
    void setIdleSkipping(bool on) { idleSkipping_ = on; }
    // Off runs every computing loop on the core's own engine (to check that
    // the second engine changes nothing).
    void setSecondEngine(bool on) { secondEngine_ = on; }
    // The stretches the second engine ran, and how many of them were undone.
    uint64_t secondEngineStretches() const { return pure_.stretches(); }
    uint64_t secondEngineUndone() const { return pure_.undone(); }
    // How often polling passes were skipped at once after events that changed
    // nothing the loop reads.
    uint64_t skipsAfterQuietEvents() const { return skipsAfterQuietEvents_; }

    // Breakpoints stop before the instruction at their address is executed,
    // watchpoints before the one that accesses their range; neither stops the
    // instruction a run resumes at.
    void setBreakpoint(uint32_t address, bool on);
    // False if the range cannot be watched (unmapped, or not only memory or only one peripheral).
    bool setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on);
    // One instruction; when an exception falls due first, the core enters it
    // and stops at the handler's first instruction, as a Cortex-M does.
    Result step(Time until);
    // The memory as a debugger sees it: peripheral registers as the firmware
    // would read them, without their read side effects; flash writable, with
    // the translated code dropped. Registers are written in naturally aligned
    // accesses of up to a word, as a probe's access port makes them. False
    // where nothing answers, or for memory only the core can change (the
    // flash alias at 0, system memory).
    bool debugRead(uint32_t address, void* out, size_t size) const;
    bool debugWrite(uint32_t address, const void* in, size_t size);
    // Every range debugRead() answers, in address order, neighbours of one
    // kind joined: the flash (and its alias at 0), SRAM, the read-only
    // memory, and the I/O regions (registers, modelled or not, and the
    // bit-band aliases) as RAM.
    std::vector<Region> debuggerRegions() const;

    Time now() const { return next_; }
    uint64_t instructions() const { return instructions_; }
    // The cycles the instructions and the exceptions took (not those asleep).
    uint64_t cycles() const { return cycles_; }
    // PRIMASK, BASEPRI and FAULTMASK as the core holds them.
    Nvic::Masks masks() const { return exceptions_.masks(); }

    uint32_t reg(int ucRegister) const;
    void setReg(int ucRegister, uint32_t value);
    // Up to 20 registers in one call into the engine, written in the order
    // given (CONTROL and xPSR switch the bank that SP names).
    void regs(const int* ucRegisters, uint32_t* values, size_t count) const;
    void setRegs(const int* ucRegisters, const uint32_t* values, size_t count);
    uint32_t pc() const { return reg(UC_ARM_REG_PC); }
    bool readMemory(uint32_t address, void* out, size_t size) const;
    bool writeMemory(uint32_t address, const void* in, size_t size);
    // An address for messages: the function that holds it, if known, and its value.
    std::string where(uint32_t address) const;

    // Runs `function` in Thread mode with word arguments (AAPCS: four in
    // registers, the rest on the stack) and returns r0, or why it did not
    // return within `limit`. The interrupted context is restored afterwards
    // when it returned; interrupts stay live during the call.
    StatusOr<uint32_t> call(uint32_t function, const std::vector<uint32_t>& args, Time limit);

private:
    // An I/O region of the bus as the engine maps it.
    struct IoRegion {
        Cpu* cpu;
        uint32_t base;
        uint32_t size;
    };
    struct Watchpoint {
        uint32_t address;
        uint32_t length;
        WatchKind kind;
        uc_hook hook;  // memory ranges; 0 for a peripheral's registers
    };
    // The IT block being executed: the addresses of its instructions, decoded
    // at the IT instruction, and how many of them are behind the core. The
    // engine calls no hook for an instruction whose condition fails, so the
    // ones it passed over are told by the address that comes next; the chip
    // executes them all the same (each takes its cycle).
    struct ItBlock {
        std::array<uint32_t, 4> slots{};
        unsigned count = 0;    // 0: outside any block
        unsigned reached = 0;  // instructions of the block before the current one
        uint32_t end = 0;      // the address after the block
    };
    // The state before the instruction being executed, to undo it when it
    // touches a watched range.
    struct Undo {
        uint32_t pc = 0;
        std::array<uint32_t, 16> registers{};
        Time current = 0;
        Time next = 0;
        uint64_t instructions = 0;
        uint64_t cycles = 0;
        uint32_t lastAddress = 0;
        ItBlock it;
        std::vector<std::pair<uint32_t, uint8_t>> memory;  // bytes the watched write changed
    };
    // A watched peripheral read already happened; the instruction's next run
    // gets the same value instead of reading (and clearing) again.
    struct ReadReplay {
        uint32_t pc;
        uint32_t address;
        uint32_t value;
        bool executing;
    };
    // An access of the core to a peripheral's register, as it read it.
    struct IoRead {
        uint32_t address = 0;
        uint32_t value = 0;
        unsigned size = 0;
        bool operator==(const IoRead& other) const
        {
            return address == other.address && value == other.value && size == other.size;
        }
    };
    // A pass found idle from a loop's head: what it took, what it read and
    // how the registers it read looked to a debugger then. When events alone
    // fired since, the pass after them repeated it (the same reads from the
    // same registers, as long) and those registers still look the same, the
    // passes from here repeat it as well: they are skipped at once, without
    // the two passes the detector would otherwise run to see it again.
    static constexpr unsigned kIdleReads = 8;
    struct IdlePass {
        bool known = false;
        std::array<uint32_t, 16> registers{};
        uint64_t quiet = 0;  // quietStamp() when it was found
        Time period = 0;
        Time time = 0;
        uint64_t instructions = 0;
        uint64_t cycles = 0;
        unsigned readCount = 0;
        std::array<IoRead, kIdleReads> reads{};
        std::array<std::optional<uint32_t>, kIdleReads> seen{};  // the debugger's view of each read's word
    };
    struct LoopVisit {
        uint32_t address = 0;
        std::array<uint32_t, 16> registers{};
        bool registersKnown = false;
        uint64_t stamp = 0;
        uint64_t instructions = 0;
        uint64_t cycles = 0;
        Time time = 0;
        bool valid = false;
        // A loop whose registers keep changing (one that computes) is looked
        // at again only after 2^misses passes: reading the registers on every
        // pass would cost more than the pass.
        unsigned misses = 0;
        uint64_t holdOff = 0;
        uint64_t memoryWrites = 0;  // memoryWrites_ at the visit
        uint64_t ioReads = 0;       // ioReadCount_ at the visit
        IdlePass idle;
    };

    static void onCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void onInterrupt(uc_engine* uc, uint32_t number, void* self);
    static bool onUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
    static uint64_t onIoRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void onIoWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    bool unanswered(uint32_t address, unsigned size, uc_err error);
    bool reachable(uint32_t address, size_t size) const;
    static void onWatchedAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                                void* self);

    [[gnu::noinline]] void slowInstruction(uint32_t address);
    void instruction(uint32_t address);
    void settle();
    void openFastPath(uint32_t from);
    void closeFastPath();
    unsigned pipelinedAt(uint32_t offset) const;
    void charge(unsigned cycles);
    void countPassedOver(uint64_t count);
    unsigned cyclesAt(uint32_t address) const;
    unsigned busAccessCycles(uint32_t address) const;
    void enterBlock(const TranslatedBlocks::Block& block);
    void grantBudget(uint32_t nextOffset);
    const uint8_t* hostMemory(uint32_t address, size_t size) const;
    void catchUp();
    void updateHorizon();
    uint64_t stamp() const;
    struct Hint {
        enum Kind { Wfi, Wfe, Sev, Other } kind;
        unsigned size;
    };
    static bool executeNever(uint32_t address);
    uint16_t halfwordAt(uint32_t address) const;
    Hint hintAt(uint32_t address, uint16_t halfword) const;
    void waitFor(const Hint& hint, uint32_t address, Time start);
    bool sleep(uint32_t address, bool ignorePrimask, bool wakeOnEvent);
    bool parkEnds(bool asleep, bool noEventLeft);
    void beginItBlock(uint32_t address, uint16_t halfword);
    unsigned passOverSkipped(uint32_t address);
    void completeItInstruction();
    void readLoopRegisters(std::array<uint32_t, 16>& registers) const;
    bool skipIdlePasses(uint32_t address, std::array<uint32_t, 16>& registers);
    void skipPasses(Time pass, uint64_t passInstructions, uint64_t passCycles);
    uint64_t quietStamp() const;
    void rememberIdlePass(LoopVisit& visit, const std::array<uint32_t, 16>& registers);
    const IoRead& ioRead(uint64_t n) const;
    bool onlyEventsSinceIdle(const LoopVisit& visit) const;
    bool repeatsIdlePass(const LoopVisit& visit) const;
    LoopVisit* loopVisitAt(uint32_t address);
    void rememberLoopVisit(uint32_t address, const std::array<uint32_t, 16>* registers);
    bool needsRegisters(LoopVisit& visit);
    bool passLoopHead(uint32_t address);
    bool passesLoopHead(uint32_t address);
    bool handsOver(const TranslatedBlocks::Block& block);
    void runSecondEngine();
    void requestStop(Stop stop, std::string message = "");
    bool atBreakpoint(uint32_t address) const;
    bool watchHit(uint32_t address, unsigned size, bool write);
    void undoWatchedInstruction();
    void dropTranslatedCode();

    bool takePendingException(uint32_t returnAddress);
    void raiseFault(uc_err error, uint32_t faultPc);
    void chargeLateVectorFetch();
    void apply(const ExceptionModel::Outcome& outcome);

    ModelContext& context_;
    SystemBus& bus_;
    Nvic& nvic_;
    ExceptionModel exceptions_;
    uc_engine* uc_ = nullptr;
    std::vector<uint8_t>& flash_;  // the bus's
    std::vector<uint8_t>& sram_;
    std::vector<uint8_t> callReturnPage_;
    std::vector<std::unique_ptr<IoRegion>> io_;
    std::function<std::string(uint32_t)> describe_;
    std::function<void()> systemReset_;
    bool systemResetRequested_ = false;

    Time period_ = 0;
    Time next_ = 0;       // start of the next instruction
    Time current_ = 0;    // start of the instruction being executed
    Time stopAt_ = kNever;
    Time horizon_ = 0;    // the earliest of the next event and stopAt_
    uint64_t instructions_ = 0;
    uint64_t cycles_ = 0;
    // Cycles the fast path may still run. Granted by an instruction on the
    // slow path for the cycles before the horizon when nothing else needs
    // the core's attention, and taken away by anything that may (an I/O
    // access, the engine's exceptions, a request to stop); and only inside
    // the plain stretch of a block. An instruction starts on it while any is left.
    uint64_t budget_ = 0;
    // The fast path: the instructions of the block below fastEnd_ (from
    // fastFrom_ on, where the budget lasts) only note where they are; the
    // time and the counts they took are added from the block's running sums
    // (settle) before anything reads them: every hook but the fast path's
    // own, and the end of a run.
    static constexpr uint32_t kNoOffset = 0xFFFFFFFF;
    uint32_t fastEnd_ = 0;             // offset in the block; 0: closed
    uint32_t fastFrom_ = 0;            // the first instruction not yet counted
    uint32_t fastLast_ = kNoOffset;    // the last one run on the fast path, not yet counted
    TranslatedBlocks blocks_;
    PureEngine pure_;
    bool secondEngine_ = true;
    bool handOver_ = false;  // the block entered runs on the second engine
    uint32_t blockStart_ = 0;  // the block being run
    uint32_t blockSize_ = 0;
    const uint8_t* blockCycles_ = nullptr;
    const uint32_t* blockCyclesBefore_ = nullptr;
    const uint32_t* blockCountBefore_ = nullptr;
    const uint32_t* blockPlainUntil_ = nullptr;
    unsigned firstDiscount_ = 0;  // 1: the block's first instruction pipelined after the one before
    // How the flow left the block run before, and the exception changes
    // when that block began.
    TranslatedBlocks::Exit flow_;
    uint64_t flowChanges_ = 0;
    uint64_t enteredAfter_ = ~uint64_t{0};  // the instruction count when a block was last entered
    bool executing_ = false;  // the engine runs instructions: their I/O accesses take the bus's cycles
    std::array<unsigned, 2> busAccessCycles_{};  // APB1, APB2
    uint64_t memoryWrites_ = 0;  // blocks with stores run, and writes from outside: memory may have changed
    uint64_t registerWrites_ = 0;  // registers written from outside the engine
    // The core's last reads of peripheral registers, oldest overwritten.
    static constexpr size_t kIoReadsKept = 16;
    std::array<IoRead, kIoReadsKept> ioReads_{};
    uint64_t ioReadCount_ = 0;
    uint64_t skipsAfterQuietEvents_ = 0;
    bool ranFromSram_ = false;  // code from SRAM was translated: writes there drop it
    // The instruction executed last; none after reset or a call.
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;
    uint32_t lastAddress_ = kNoAddress;
    ItBlock it_;
    bool eventRegister_ = false;  // set by SEV and exception returns, cleared by WFE
    bool sleepOnExit_ = false;    // SCR.SLEEPONEXIT: asleep on return to Thread mode
    std::optional<uint32_t> breakpoint_;
    std::vector<uint32_t> breakpoints_;
    bool checkBreakpoints_ = false;
    bool resumedAtBreakpoint_ = false;
    std::vector<Watchpoint> watchpoints_;
    Undo undo_;
    std::optional<ReadReplay> replay_;
    std::optional<uint32_t> watchResume_;  // the undone instruction, which runs on when resumed
    bool stepping_ = false;
    uint64_t stepInstructions_ = 0;
    uint64_t stepExceptionChanges_ = 0;
    bool stopOnPark_ = true;
    std::function<Time(Time)> parkRule_;
    Time parkDeadline_ = kNever;  // the park rule's time to look again
    bool calling_ = false;  // call() runs: a park is the called function's end, never the rule's
    bool idleSkipping_ = true;
    std::optional<Result> stop_;
    uint32_t faultAddress_ = 0;
    bool faultAddressValid_ = false;
    // An access between the windows of an I/O region, which stopped the
    // engine: the fault the engine gives where nothing is mapped.
    uc_err unanswered_ = UC_ERR_OK;
    std::array<LoopVisit, 4> loopVisits_{};
    size_t nextLoopVisit_ = 0;
    size_t latestLoopVisit_ = 0;
};

}  // namespace sim
