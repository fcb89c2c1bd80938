// The GDB server's answers to what a debugger should never send, over a raw
// socket: damaged, malformed and unknown packets get the protocol's answer
// ('-', an error, or the empty reply), and the server stays in step; a
// debugger that goes away in mid-packet leaves the emulator to end cleanly;
// a flood while the board runs or while it is stopped leaves memory flat
// and the interrupt prompt; a second client is refused at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sim/gdb/gdb_rig.h"
#include "tests/support/sim_tool.h"

namespace {

using namespace velquarin_gdb_test;

const std::string kError = "+$E01#a6";
const std::string kMemoryError = "+$E14#aa";
const std::string kEmpty = "+$#00";
const std::string kStopped = "+$S05#b8";

// The emulator waiting for a debugger, and a raw connection to it.
class Emulator {
public:
    explicit Emulator(const std::vector<std::string>& options)
        : board_([&] {
              std::vector<std::string> argv = {firmwarePath()};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }()),
          client_(board_.port())
    {
    }

    void send(const std::string& bytes) { client_.send(bytes); }
    std::string receive(size_t size) { return client_.receive(size); }
    void hangUp() { client_.hangUp(); }
    ChildProcess& sim() { return board_.sim(); }

private:
    DebuggedBoard board_;
    RawClient client_;
};

struct Case {
    const char* what;
    std::string sent;
    std::string expected;
};

TEST(GdbPackets, MalformedDamagedAndUnknownPacketsGetTheProtocolsAnswer)
{
    const std::vector<Case> cases = {
        {"a good packet", packet("?"), kStopped},
        {"a wrong checksum", "$?#00", "-"},
        {"a checksum that is not hex", "$?#zz", "-"},
        {"noise and an acknowledgement before a packet", "xyz+" + packet("?"), kStopped},
        {"a packet cut short by the next one", "$m2000" + packet("?"), "-" + kStopped},
        {"a packet longer than the packet size", "$" + std::string(0x5000, 'a') + "#00", "-"},
        {"an interrupt while stopped", "\x03", ""},
        {"an unknown packet", packet("qVelquarinUnknown"), kEmpty},
        {"an empty packet", "$#00", kEmpty},
        {"a memory read without a range", packet("m"), kError},
        {"a memory read at a non-hex address", packet("mzz,4"), kError},
        {"a memory read at an address of nine digits", packet("m123456789,4"), kError},
        {"a memory read where the chip has nothing", packet("m60000000,4"), kMemoryError},
        {"a memory read past the top of the address space", packet("mfffffffe,4"), kMemoryError},
        {"a memory write with fewer bytes than its length", packet("M20004000,4:12"), kError},
        {"a memory write with an odd number of digits", packet("M20004000,1:123"), kError},
        {"a binary write ending in a lone escape", packet("X20004000,1:}"), kError},
        {"a binary write probe", packet("X20004000,0:"), "+$OK#9a"},
        {"a register beyond the last", packet("p17"), kError},
        {"a register write without a value", packet("P0"), kError},
        {"a register write with a short value", packet("P0=12"), kError},
        {"a write of all registers that is too short", packet("G00"), kError},
        {"an unknown breakpoint type", packet("Z9,8000000,2"), kEmpty},
        {"a breakpoint without its kind", packet("Z0,8000000"), kError},
        {"a watchpoint where the chip has nothing", packet("Z2,60000000,4"), kError},
        {"a watchpoint of length 0", packet("Z2,20000000,0"), kError},
        {"removing a watchpoint never set", packet("z2,20000000,4"), kError},
        {"a monitor command that is not hex", packet("qRcmd,zz"), kError},
        {"an unknown monitor command", packet("qRcmd,626f677573"),
         "+$O756e6b6e6f776e206d6f6e69746f7220636f6d6d616e642027626f6775732720286d6f6e69746f722068656c70206c6973"
         "7473207468656d290a#5e$E01#a6"},
        {"a resume address that is not hex", packet("czz"), kError},
        {"an unknown resume action", packet("vCont;x"), kError},
        {"a flash erase outside the flash", packet("vFlashErase:20000000,400"), kError},
        {"a flash write outside the flash", packet("vFlashWrite:20000000:ab"), "+$E.memtype#74"},
        {"a transfer of an unknown annex", packet("qXfer:features:read:other.xml:0,10"), "+$E00#a5"},
        {"a transfer range that is not hex", packet("qXfer:features:read:target.xml:zz"), kError},
        {"a transfer past the end", packet("qXfer:memory-map:read::ffff,10"), "+$l#6c"},
    };
    Emulator emulator({"--exit-on-detach"});
    for (const Case& c : cases) {
        emulator.send(c.sent);
        EXPECT_EQ(emulator.receive(c.expected.size()), c.expected) << c.what;
        // Still in step: the next packet gets its own answer, nothing left over.
        emulator.send(packet("?"));
        EXPECT_EQ(emulator.receive(kStopped.size()), kStopped) << "after " << c.what;
    }
    emulator.send(packet("D"));
    EXPECT_EQ(emulator.receive(8), "+$OK#9a");
    EXPECT_EQ(emulator.sim().wait(), kEndedByDebugger) << emulator.sim().err();
    EXPECT_NE(emulator.sim().err().find("the debugger detached"), std::string::npos) << emulator.sim().err();
}

// `kill` ends the run with its own status, and the record says the
// debugger ended it (no park, no time limit).
TEST(GdbPackets, ARunEndedByTheDebuggerIsRecordedAsSuch)
{
    const std::string recordPath = velquarin_test::temporary("record.json");
    Emulator emulator({"--record", recordPath});
    emulator.send(packet("k"));
    EXPECT_EQ(emulator.sim().wait(), kEndedByDebugger) << emulator.sim().err();
    const nlohmann::json record = nlohmann::json::parse(velquarin_test::slurp(recordPath), nullptr, false);
    std::remove(recordPath.c_str());
    EXPECT_EQ(record.value("end", ""), "debugger");
    EXPECT_EQ(record.value("message", ""), "the debugger ended the run");
    expectContains(emulator.sim().err(), "velquarin-sim: ended by the debugger after 0.000000 s board time");
}

TEST(GdbPackets, ADebuggerThatGoesAwayInMidPacketEndsTheRunOrLetsItRunOn)
{
    {
        Emulator emulator({"--exit-on-detach"});
        emulator.send("$m20000000,");
        emulator.hangUp();
        EXPECT_EQ(emulator.sim().wait(), kEndedByDebugger) << emulator.sim().err();
        EXPECT_NE(emulator.sim().err().find("the debugger went away"), std::string::npos) << emulator.sim().err();
        EXPECT_NE(emulator.sim().err().find("ended by the debugger after 0.000000 s board time"), std::string::npos);
    }
    {
        Emulator emulator({});
        emulator.send("$m20000000,");
        emulator.hangUp();
        EXPECT_EQ(emulator.sim().wait(), 0) << emulator.sim().err();
        EXPECT_NE(emulator.sim().err().find("velquarin-sim: parked after"), std::string::npos)
            << emulator.sim().err();
    }
}

// The emulator's peak resident memory so far, in KB (VmHWM).
long peakMemoryKb(const ChildProcess& process)
{
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    ADD_FAILURE() << "no VmHWM for " << process.pid();
    return 0;
}

// The emulator started with AddressSanitizer's quarantine off (in the
// sanitizer build): it keeps freed memory (256 MB by default), which would
// count as the emulator's; without it, resident memory is what the emulator
// holds. The environment is the test's own again afterwards.
std::unique_ptr<DebuggedBoard> measuredBoard(const std::vector<std::string>& arguments)
{
    const char* set = std::getenv("ASAN_OPTIONS");
    const std::optional<std::string> before = set != nullptr ? std::optional<std::string>(set) : std::nullopt;
    setenv("ASAN_OPTIONS", (before.value_or("") + ":quarantine_size_mb=0").c_str(), 1);
    auto board = std::make_unique<DebuggedBoard>(arguments);
    if (before) {
        setenv("ASAN_OPTIONS", before->c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    return board;
}

// More than the emulator could hold if it kept what came: the flood's own size.
constexpr long kFloodMb = 24;
constexpr long kFlatKb = 8 * 1024;

// A toggling loop that never parks; a flood of packets behind the resume
// (an all-stop debugger sends nothing but the interrupt while the target
// runs), then the interrupt.
TEST(GdbPackets, AFloodWhileTheBoardRunsIsDroppedAndTheInterruptStillStopsIt)
{
    const std::unique_ptr<DebuggedBoard> board =
        measuredBoard({velquarin_test::testImagePath("gpio_toggle"), "--ms", "600000"});
    RawClient client(board->port());
    client.send(packet("?"));
    EXPECT_EQ(client.receive(kStopped.size()), kStopped);
    const long before = peakMemoryKb(board->sim());

    client.send(packet("vCont;c"));
    std::string flood;
    while (flood.size() < static_cast<size_t>(kFloodMb) << 20) {
        flood += packet("m20000000,4") + packet("qSupported") + "$garbage#00";
    }
    client.send(flood);
    client.send("\x03");

    expectContains(client.receiveUntil("#"), "+$T02#b6");
    EXPECT_LT(peakMemoryKb(board->sim()) - before, kFlatKb);
    client.send(packet("?"));
    EXPECT_EQ(client.receive(8), "+$T02#b6") << "out of step after the flood";
    client.send(packet("k"));
    EXPECT_EQ(board->sim().wait(), kEndedByDebugger) << board->sim().err();
}

// Replies of 16 KB to a burst of reads that nobody reads back for a while:
// the server reads on only as its answers leave.
TEST(GdbPackets, ABurstWhileTheBoardIsStoppedIsAnsweredInTurnWithMemoryFlat)
{
    constexpr size_t kReads = 1000;  // 16 MB of answers, twice what "flat" allows
    const std::unique_ptr<DebuggedBoard> board = measuredBoard({firmwarePath(), "--exit-on-detach"});
    RawClient client(board->port());
    client.send(packet("QStartNoAckMode"));
    EXPECT_EQ(client.receive(7), "+$OK#9a");
    const long before = peakMemoryKb(board->sim());

    std::string burst;
    for (size_t n = 0; n < kReads; n++) {
        burst += packet("m20000000,2000");
    }
    client.send(burst);
    // Each answer: '$', 8184 bytes of SRAM in hex (a read is cut to the packet size), '#', the checksum.
    constexpr size_t kAnswer = 1 + 2 * (0x2000 - 8) + 3;
    const std::string answers = client.receive(kReads * kAnswer);
    EXPECT_EQ(answers.size(), kReads * kAnswer);
    EXPECT_EQ(static_cast<size_t>(std::count(answers.begin(), answers.end(), '#')), kReads);
    EXPECT_LT(peakMemoryKb(board->sim()) - before, kFlatKb);
    client.send(packet("D"));
    EXPECT_EQ(client.receive(6), "$OK#9a");
    EXPECT_EQ(board->sim().wait(), kEndedByDebugger) << board->sim().err();
}

// While one client is connected, a second (a raw one, then gdb-multiarch)
// gets an error reply to its first packet and a closed connection, and the
// emulator names it; the first goes on as before.
TEST(GdbPackets, ASecondClientIsRefusedAtOnceAndTheFirstGoesOn)
{
    DebuggedBoard board({firmwarePath()});
    RawClient first(board.port());
    first.send(packet("?"));
    EXPECT_EQ(first.receive(kStopped.size()), kStopped);

    RawClient second(board.port());
    second.send("+" + packet("qSupported:multiprocess+"));
    const std::string refusal = "+" + packet("E.another debugger is connected to this board");
    EXPECT_EQ(second.receive(refusal.size() + 1), refusal) << "the connection must close after the refusal";

    const Finished gdb = board.debug({"info registers pc"});
    expectContains(gdb.out, "Remote failure reply: E.another debugger is connected to this board");
    expectContains(gdb.out, "Remote connection closed");

    first.send(packet("?"));
    EXPECT_EQ(first.receive(kStopped.size()), kStopped);
    first.send(packet("D"));
    EXPECT_EQ(first.receive(8), "+$OK#9a");
    EXPECT_EQ(board.sim().wait(), 0) << board.sim().err();
    expectContains(board.sim().err(), "refused a debugger from 127.0.0.1 port ");
    expectContains(board.sim().out(), consoleWithoutDebugger());
}

}  // namespace
