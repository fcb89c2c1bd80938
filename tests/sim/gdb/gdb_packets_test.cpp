// The GDB server's answers to what a debugger should never send, over a raw
// socket: damaged, malformed and unknown packets get the protocol's answer
// ('-', an error, or the empty reply), and the server stays in step; a
// debugger that goes away in mid-packet leaves the emulator to end cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/gdb/gdb_rig.h"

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

}  // namespace
