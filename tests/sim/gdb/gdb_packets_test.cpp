// The GDB server's answers to what a debugger should never send, over a raw
// socket: damaged, malformed and unknown packets get the protocol's answer
// ('-', an error, or the empty reply), and the server stays in step; a
// debugger that goes away in mid-packet leaves the emulator to end cleanly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::ChildProcess;
using velquarin_test::firmwarePath;

const std::string kError = "+$E01#a6";
const std::string kMemoryError = "+$E14#aa";
const std::string kEmpty = "+$#00";
const std::string kStopped = "+$S05#b8";

std::string packet(const std::string& payload)
{
    unsigned sum = 0;
    for (const char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
    return "$" + payload + "#" + checksum;
}

class Emulator {
public:
    explicit Emulator(const std::vector<std::string>& options)
        : sim_([&] {
              std::vector<std::string> argv = {VELQUARIN_SIM, "--gdb", "0", firmwarePath()};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }())
    {
        EXPECT_TRUE(sim_.waitForStderr(", the board halted at reset")) << sim_.err();
        std::smatch port;
        EXPECT_TRUE(std::regex_search(sim_.err(), port, std::regex("port ([0-9]+)")));
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port[1])));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Emulator() { hangUp(); }

    void send(const std::string& bytes) { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Exactly `size` bytes, or what came before the server fell silent for 10 s.
    std::string receive(size_t size)
    {
        std::string reply;
        while (reply.size() < size) {
            pollfd p{socket_, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 10'000) <= 0) {
                break;
            }
            const ssize_t n = recv(socket_, buffer, std::min(sizeof buffer, size - reply.size()), 0);
            if (n <= 0) {
                break;
            }
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply;
    }

    void hangUp()
    {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }

    ChildProcess& sim() { return sim_; }

private:
    ChildProcess sim_;
    int socket_ = -1;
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
    EXPECT_EQ(emulator.sim().wait(), 0) << emulator.sim().err();
    EXPECT_NE(emulator.sim().err().find("the debugger detached"), std::string::npos) << emulator.sim().err();
}

TEST(GdbPackets, ADebuggerThatGoesAwayInMidPacketEndsTheRunOrLetsItRunOn)
{
    {
        Emulator emulator({"--exit-on-detach"});
        emulator.send("$m20000000,");
        emulator.hangUp();
        EXPECT_EQ(emulator.sim().wait(), 0) << emulator.sim().err();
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
