// A real debugger (gdb-multiarch, in batch mode) against `velquarin-sim
// --gdb`: breakpoints in the I2C event handler, steps and finish through the
// exception return, watchpoints on a variable and on I2C1's SR1, `load` into
// a blank board, an interrupt of a running board, and a detach that lets the
// run finish. A debugged run must print the same console bytes as a run
// without the debugger: the board's clock stands still while it is stopped.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/gdb/gdb_rig.h"

namespace {

using namespace velquarin_gdb_test;

// `break *` puts one location at the handler's address: the image has two
// symbols for it (the vector table's weak alias and the C++ function).
TEST(GdbSession, SixthEventInterruptShowsStateStepsAndFinishesThroughTheExceptionReturn)
{
    DebuggedBoard board({firmwarePath()});
    const Finished gdb = board.debug({
        "break *I2C1_EV_IRQHandler",
        "ignore 1 5",
        "continue",
        "print i2c1_EV_ISR_Count",
        "print/x *(unsigned short *)0x40005414",
        "print rxRemainCount",
        "print $xpsr & 0x1ff",
        "step",
        "next",
        "next",
        "delete",
        "finish",
        "print $xpsr & 0x1ff",
        "detach",
    });
    EXPECT_EQ(gdb.status, 0) << gdb.err;
    expectMatches(gdb.out, "Breakpoint 1, I2C1_EV_IRQHandler \\(\\)");
    expectMatches(gdb.out, "\\$1 = 5\n");
    // TxE, as the firmware's own trace prints for entry 5.
    expectMatches(gdb.out, "\\$2 = 0x80\n");
    expectMatches(gdb.out, "\\$3 = 1 '\\\\001'\n");
    expectMatches(gdb.out, "\\$4 = 47\n");  // I2C1_EV: IRQ 31
    expectMatches(gdb.out, "i2c_handleEventInterrupt_ReadMethod1 \\(\\) at [^\n]*i2c.cpp");
    // The handler was entered by a tail call: finish returns through the
    // exception return (and the TxE interrupts that tail-chain after it) to
    // the interrupted code, in Thread mode.
    expectMatches(gdb.out, "\\$5 = 0\n");
    // Detached, the board runs on to the park, exactly as without the debugger.
    EXPECT_EQ(board.sim().wait(), 0) << board.sim().err();
    EXPECT_EQ(board.sim().out(), consoleWithoutDebugger());
}

// The flag is set before the transfer, SR1 is first read in the handler, the
// flag is cleared by the handler at the end of the transfer.
TEST(GdbSession, WatchpointsStopWhereTheHandlerReadsSr1AndWhereItClearsTheBusyFlag)
{
    DebuggedBoard board({firmwarePath(), "--exit-on-detach"});
    const Finished gdb = board.debug({
        "watch i2cBusyFlag",
        "continue",
        "delete",
        "rwatch *(unsigned short *)0x40005414",
        "continue",
        "print $xpsr & 0x1ff",
        "delete",
        "watch i2cBusyFlag",
        "continue",
        "delete",
        "continue",
    });
    EXPECT_EQ(gdb.status, 0) << gdb.err;
    expectMatches(gdb.out, "Old value = 0 '\\\\000'\nNew value = 1 '\\\\001'\n");
    expectMatches(gdb.out, "Hardware read watchpoint 2: \\*\\(unsigned short \\*\\)0x40005414\n\nValue = 1\n");
    expectMatches(gdb.out, "\\$1 = 47\n");
    expectMatches(gdb.out, "Old value = 1 '\\\\001'\nNew value = 0 '\\\\000'\n[^\n]*i2c\\.cpp:[0-9]+\n[0-9]+\\s+i2cBusyFlag = 0;");
    // Watched, the run is still the same run.
    expectContains(gdb.out, "velquarin-sim: parked after " + endWithoutDebugger());
    EXPECT_EQ(board.sim().wait(), kEndedByDebugger) << board.sim().err();
    EXPECT_EQ(board.sim().out(), consoleWithoutDebugger());
}

TEST(GdbSession, LoadIntoABlankBoardResetAndRunToTheParkPrintsTheSameConsole)
{
    DebuggedBoard board({});
    const Finished gdb = board.debug({"load", "monitor reset", "continue", "monitor time", "kill"});
    EXPECT_EQ(gdb.status, 0) << gdb.err;
    expectMatches(gdb.out, "Start address 0x0*8000[0-9a-f]+, load size");
    expectContains(gdb.out, "velquarin-sim: parked after " + endWithoutDebugger());
    // Under the debugger the park is no stop: the board runs on, its TIM2
    // tick and all, to the time limit (the first instruction boundary from
    // it), counted from the reset that `load` made.
    expectMatches(gdb.out, "Program received signal SIGXCPU");
    expectMatches(gdb.out, "board time 120\\.000000[0-9]{3} s");
    EXPECT_EQ(board.sim().wait(), kEndedByDebugger) << board.sim().err();
    EXPECT_EQ(board.sim().out(), consoleWithoutDebugger());
}

// As a probe leaves it, `load` leaves the core at the reset vector, stack
// pointer and all (gdb shows it so with the project's hooks), so that a
// `continue` right after it runs the image from its start.
TEST(GdbSession, LoadThenContinueOnABlankBoardRunsTheImageFromReset)
{
    DebuggedBoard board({});
    const Finished gdb = board.debug({"load", "print/x $sp", "break *I2C1_EV_IRQHandler", "continue",
                                      "print i2c1_EV_ISR_Count", "delete", "detach"});
    EXPECT_EQ(gdb.status, 0) << gdb.err;
    expectContains(gdb.out, "$1 = 0x20005000\n");
    expectMatches(gdb.out, "Breakpoint 1, I2C1_EV_IRQHandler \\(\\)");
    expectContains(gdb.out, "$2 = 0\n");
    EXPECT_EQ(board.sim().wait(), 0) << board.sim().err();
    EXPECT_EQ(board.sim().out(), consoleWithoutDebugger());
}

// A loop in RAM that never parks (adds r0, #1; b.n back), so that only the
// interrupt stops the run; gdb interrupts (0x03) as soon as it has resumed
// the board, from its event loop.
TEST(GdbSession, InterruptStopsARunningBoard)
{
    DebuggedBoard board({firmwarePath(), "--exit-on-detach"});
    const Finished gdb = board.debug({
        "set {unsigned short[2]}0x20004000 = {0x3001, 0xe7fd}",
        "set $pc = 0x20004000",
        "set $r0 = 0",
        "python gdb.events.cont.connect(lambda event: gdb.post_event(lambda: gdb.execute('interrupt')))",
        "continue",
        "print $r0 > 1000",
        "print/x $pc",
    });
    EXPECT_EQ(gdb.status, 0) << gdb.err;
    expectMatches(gdb.out, "Program received signal SIGINT");
    expectMatches(gdb.out, "\\$1 = 1\n");
    expectMatches(gdb.out, "\\$2 = 0x2000400[02]\n");
    EXPECT_EQ(board.sim().wait(), kEndedByDebugger) << board.sim().err();
}

}  // namespace
