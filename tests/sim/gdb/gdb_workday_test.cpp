// A working day of debugging, as a new user and as an OpenOCD + ST-Link user
// goes about it with gdb-multiarch: one debugger after another (and a port
// probe between them), a debugger that dies with breakpoints inserted, the
// probe's monitor commands in a script, `target extended-remote`, the memory
// map, registers the models compute, the named register view, and the
// comparators of the chip. Each row is a sequence of visits to one emulator,
// then what the emulator did.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/gdb/gdb_rig.h"
#include "tests/sim/model_rig.h"
#include "tests/support/sim_tool.h"

namespace {

using namespace velquarin_gdb_test;

// One thing that connects to the emulator's port, in turn.
struct Visit {
    enum class Kind {
        Gdb,        // gdb-multiarch, each command as -ex
        GdbScript,  // gdb-multiarch sourcing the commands as one script, which stops at the first error
        PortProbe,  // connects and closes without a word, as IDE launchers do
    };
    Kind kind = Kind::Gdb;
    std::vector<std::string> commands;
    std::vector<std::string> expected;    // regular expressions that gdb's output matches
    std::vector<std::string> unexpected;  // and does not
    std::string target = "remote";
    int status = 0;  // gdb's exit status; -1 when it died of a signal
};

struct WorkdayCase {
    const char* name;
    std::vector<std::string> emulator;  // besides --gdb 0; the image first (none: the firmware)
    std::vector<Visit> visits;
    int exitStatus;
    std::vector<std::string> emulatorSays;    // on stderr
    std::vector<std::string> emulatorNever;   // never on stderr
    // The console and the end are those of the run without a debugger.
    bool sameRunAsWithoutDebugger = false;
};

std::string testImage(const char* name) { return velquarin_test::testImagePath(name); }

class GdbWorkdayTest : public ::testing::TestWithParam<WorkdayCase> {};

TEST_P(GdbWorkdayTest, EachVisitGetsWhatItAsksForAndTheRunEndsAsTheReadmeSays)
{
    const WorkdayCase& c = GetParam();
    const std::vector<std::string> emulator = c.emulator.empty() ? std::vector<std::string>{firmwarePath()} : c.emulator;
    DebuggedBoard board(emulator);
    for (size_t n = 0; n < c.visits.size(); n++) {
        const Visit& v = c.visits[n];
        SCOPED_TRACE("visit " + std::to_string(n + 1));
        if (v.kind == Visit::Kind::PortProbe) {
            RawClient probe(board.port());
            continue;
        }
        std::vector<std::string> commands = v.commands;
        if (v.kind == Visit::Kind::GdbScript) {
            const std::string script = velquarin_test::temporary("visit" + std::to_string(n) + ".gdb");
            std::ofstream out(script);
            for (const std::string& command : v.commands) {
                out << command << '\n';
            }
            commands = {"source " + script};
        }
        const Finished gdb = board.debug(commands, emulator[0], v.target);
        EXPECT_EQ(gdb.status, v.status) << gdb.out;
        for (const std::string& pattern : v.expected) {
            expectMatches(gdb.out, pattern);
        }
        for (const std::string& pattern : v.unexpected) {
            EXPECT_FALSE(std::regex_search(gdb.out, std::regex(pattern))) << pattern << " in:\n" << gdb.out;
        }
    }
    EXPECT_EQ(board.sim().wait(), c.exitStatus) << board.sim().err();
    for (const std::string& text : c.emulatorSays) {
        expectContains(board.sim().err(), text);
    }
    for (const std::string& text : c.emulatorNever) {
        EXPECT_EQ(board.sim().err().find(text), std::string::npos) << text << " in:\n" << board.sim().err();
    }
    if (c.sameRunAsWithoutDebugger) {
        EXPECT_EQ(board.sim().out(), consoleWithoutDebugger());
        expectContains(board.sim().err(), "velquarin-sim: parked after " + endWithoutDebugger());
    }
}

const char* const kKilled = "\\[Inferior 1 \\(Remote target\\) killed\\]";

INSTANTIATE_TEST_SUITE_P(
    Day, GdbWorkdayTest,
    ::testing::Values(
        // The image toggles a pin for ever, so the board is still running
        // when the second debugger comes; it finds it in the loop.
        WorkdayCase{"ReattachAfterADetach",
                    {testImage("gpio_toggle"), "--ms", "600000"},
                    {Visit{Visit::Kind::Gdb,
                           {"break main", "continue", "detach"},
                           {"Breakpoint 1, main \\(\\)", "\\[Inferior 1 \\(Remote target\\) detached\\]"},
                           {}},
                     Visit{Visit::Kind::Gdb,
                           {"print $pc >= main && $pc < main + 0x30", "kill"},
                           {"main \\(\\) at [^\n]*gpio_toggle.c", "\\$1 = 1\n", kKilled},
                           {}}},
                    kEndedByDebugger,
                    {"the debugger detached; the board runs on", "the debugger ended the run"},
                    {}},
        WorkdayCase{"PortProbeThenAttach",
                    {},
                    {Visit{Visit::Kind::PortProbe, {}, {}, {}},
                     Visit{Visit::Kind::Gdb,
                           {"break *I2C1_EV_IRQHandler", "continue", "print i2c1_EV_ISR_Count", "delete", "detach"},
                           {"Reset_Handler \\(\\) at", "Breakpoint 1, I2C1_EV_IRQHandler \\(\\)", "\\$1 = 0\n"},
                           {}}},
                    0,
                    {"closed without a word (a port probe?)", "the debugger detached; the board runs on"},
                    {},
                    true},
        // gdb is killed as soon as it has resumed the board with a
        // breakpoint and a watchpoint inserted: neither may stop the board
        // after that.
        WorkdayCase{"DeadDebuggerLeavesNothingInserted",
                    {},
                    {Visit{Visit::Kind::Gdb,
                           {"break *I2C1_EV_IRQHandler", "watch i2cBusyFlag", "python import os",
                            "python gdb.events.cont.connect(lambda event: gdb.post_event(lambda: os.kill(os.getpid(), 9)))",
                            "continue"},
                           {},
                           {},
                           "remote",
                           -1}},
                    0,
                    {"the debugger went away; the board runs on"},
                    {},
                    true},
        // Under the debugger the park is no stop: the board runs on with its
        // TIM2 tick to the time limit, which stops every resume until `monitor
        // ms` gives more time, counted from where the core stopped (the first
        // instruction boundary at or after the limit); the tick's
        // handler is then hit after the park,
        // and again first thing after a reset, which counts the limit afresh.
        WorkdayCase{"ContinueAfterTheParkToATim2Breakpoint",
                    {firmwarePath(), "--ms", "6000"},
                    {Visit{Visit::Kind::Gdb,
                           {"continue", "print isrCount", "break *TIM2_IRQHandler", "continue", "monitor ms 10",
                            "continue", "print isrCount", "backtrace", "monitor reset", "continue", "print isrCount",
                            "kill"},
                           {"velquarin-sim: parked after [0-9.]+ s board time, [0-9]+ instructions; under the debugger "
                            "the board runs on\n",
                            "time limit reached at 6.000000 s board time", "the run may go on to 6.010000014 s board time\n",
                            "Program received signal SIGXCPU[^$]*\\$1 = 599[0-9]\n[^$]*Program received signal SIGXCPU"
                            "[^$]*Breakpoint 1, TIM2_IRQHandler \\(\\)",
                            "\\$2 = 599[0-9]\n#0  TIM2_IRQHandler \\(\\)[^\n]*\n#1  <signal handler called>\n#2  main \\(\\)",
                            "Breakpoint 1, TIM2_IRQHandler \\(\\)[^$]*\\$3 = 0\n", kKilled},
                           {}}},
                    kEndedByDebugger,
                    {},
                    {}},
        // A sourced script stops at its first error, so every command in it
        // must be accepted. After each reset gdb shows the core at the reset
        // vector (the project's hooks drop the registers it kept).
        WorkdayCase{"ProbeHabitsInAScript",
                    {},
                    {Visit{Visit::Kind::GdbScript,
                           {"monitor reset halt", "monitor reset init", "monitor mdw 0x08000000 2",
                            "monitor mww 0x20004000 0x12345678", "monitor mdh 0x20004000 2", "monitor mdb 0x1ffff7e8 4",
                            "break delay", "continue", "monitor reset", "info registers pc", "backtrace",
                            "monitor reset run", "monitor halt", "monitor help", "kill"},
                           {"board reset, halted at the reset vector: pc 0x0800[0-9a-f]{4}, sp 0x20005000\n",
                            "0x08000000: 20005000 0800[0-9a-f]{4}\n", "0x20004000: 5678 1234\n",
                            "0x1ffff7e8: 34 ff 6e 06\n", "Breakpoint 1, delay \\(",
                            "pc +0x800[0-9a-f]+ +0x800[0-9a-f]+ <Reset_Handler>\n", "#0  Reset_Handler \\(\\)",
                            "board reset and running", "board halted: pc 0x", "monitor mww\\|mwh\\|mwb ADDR VALUE",
                            kKilled},
                           {"Protocol error", "#1 "}}},
                    kEndedByDebugger,
                    {"the debugger ended the run"},
                    {}},
        // `run` restarts the board (the breakpoint is hit afresh, the count
        // back at 0); after `detach` the link stays: the monitor still answers.
        WorkdayCase{"ExtendedRemoteRunAndDetach",
                    {},
                    {Visit{Visit::Kind::Gdb,
                           {"break *I2C1_EV_IRQHandler", "run", "print i2c1_EV_ISR_Count", "run",
                            "print i2c1_EV_ISR_Count", "delete", "detach", "monitor time"},
                           {"Breakpoint 1, I2C1_EV_IRQHandler \\(\\)[\\s\\S]*Breakpoint 1, I2C1_EV_IRQHandler \\(\\)",
                            "\\$1 = 0\n", "\\$2 = 0\n", "\\[Inferior 1 \\(Remote target\\) detached\\]",
                            "board time [0-9.]+ s, [0-9]+ instructions\n"},
                           {"Remote connection closed"},
                           "extended-remote"}},
                    0,
                    {"the board runs on (the connection stays)", "the debugger went away; the board runs on",
                     "velquarin-sim: parked after"},
                    {}},
        // Debug blocks without a model read 0 as the firmware would see
        // them, and the debugger's reads are not the firmware's accesses.
        WorkdayCase{"MemoryMapListsEveryRegionAProbeReads",
                    {},
                    {Visit{Visit::Kind::Gdb,
                           {"info mem", "x/3xw 0x1ffff7e8", "x/4xw 0x1ffff800", "x/xw 0xe0042000", "x/xw 0xe00ff000",
                            "x/xw 0xe0000000", "x/xw 0xe0002000", "x/xw 0xe0040000", "x/xw 0x40006400",
                            "x/xw 0x22000000", "x/xw 0x42000000", "x/xw 0x40011c00", "kill"},
                           {"0x1ffff000 0x1ffffc00 ro", "0x22000000 0x220a0000 rw", "0x42000000 0x44000000 rw",
                            "0xe0000000 0xe0003000 rw", "0xe000e000 0xe000f000 rw", "0xe0040000 0xe0042400 rw",
                            "0xe00ff000 0xe0100000 rw", "0x1ffff7e8:\t0x066eff34\t0x3037524b\t0x43153119\n",
                            "0x1ffff800:\t0x00ff5aa5\t0x00ff00ff\t0x00ff00ff\t0x00ff00ff\n", "0xe0042000:\t0x00000000\n",
                            "0xe00ff000:\t0x00000000\n", "0xe0000000:\t0x00000000\n", "0xe0002000:\t0x00000000\n",
                            "0xe0040000:\t0x00000000\n", "0x40006400:\t0x00000000\n", "0x22000000:\t0x00000000\n",
                            "Cannot access memory at address 0x40011c00", kKilled},
                           {}}},
                    kEndedByDebugger,
                    {},
                    {"not modelled", "RCC clock is off"}},
        // In delay() the buses are idle (PB6, PB7, PB10 and PB11 pulled up), TIM2 counts
        // the millisecond tick, and a debugger can start the cycle counter:
        // 100 instructions are 20 passes of delay()'s loop at 9 cycles (LDRH
        // 2, SUBS, UXTH and CMP 1 each, the taken BCC 1 + 3 at two wait states).
        WorkdayCase{"ComputedRegistersReadAsTheFirmwareWould",
                    {},
                    {Visit{Visit::Kind::Gdb,
                           {"break delay", "continue", "print/x *(unsigned short *)0x40010c08",
                            "set $count = *(unsigned short *)0x40000024", "print $count != 0", "stepi 50",
                            "print *(unsigned short *)0x40000024 != $count", "set *(unsigned *)0xe000edfc = 0x01000000",
                            "set *(unsigned *)0xe0001000 = 1", "stepi 100", "print *(unsigned *)0xe0001004",
                            "kill"},
                           {"\\$1 = 0xcc0\n", "\\$2 = true\n", "\\$3 = true\n", "\\$4 = 180\n", kKilled},
                           {}}},
                    kEndedByDebugger,
                    {},
                    {}},
        // At the first event interrupt SB is set: the view shows it without
        // arming its clearing sequence, so the run goes on as without it.
        WorkdayCase{"NamedRegisterViewLeavesTheTransferAlone",
                    {},
                    {Visit{Visit::Kind::Gdb,
                           {"break *I2C1_EV_IRQHandler", "continue", "monitor regs I2C1", "monitor regs gpiob",
                            "monitor regs SPI1", "delete", "detach"},
                           {"I2C1 at 0x40005400\n", "  CR1 +0x40005400 = 0x0[0-9a-f]{3} PE[ \n]",
                            "  SR1 +0x40005414 = 0x0001 SB\n", "  SR2 +0x40005418 = 0x0003 MSL BUSY ",
                            "  CCR +0x4000541c = 0x[0-9a-f]{4} CCR=[0-9]+", "GPIOB at 0x40010c00\n",
                            "no modelled block 'SPI1'; the blocks are: [A-Z0-9 ]*TIM2 TIM3 TIM4 "},
                           {}}},
                    0,
                    {},
                    {},
                    true},
        // Two breakpoints in flash and one watchpoint, as if the chip had
        // only that many comparators.
        WorkdayCase{"ComparatorsAsOnTheChip",
                    {firmwarePath(), "--hw-breakpoints", "2", "--hw-watchpoints", "1"},
                    {Visit{Visit::Kind::Gdb,
                           {"break main", "break delay", "break *I2C1_EV_IRQHandler", "continue", "delete",
                            "watch i2cBusyFlag", "watch i2c1_EV_ISR_Count", "continue", "delete 5", "continue",
                            "kill"},
                           {"Cannot insert hardware breakpoint 3", "Could not insert hardware watchpoint",
                            "Old value = 0 '\\\\000'\nNew value = 1 '\\\\001'", kKilled},
                           {}}},
                    kEndedByDebugger,
                    {},
                    {}}),
    velquarin_model_test::CaseName());

}  // namespace
