// What the debugger tests share: `velquarin-sim --gdb 0` waiting on a free
// port, gdb-multiarch runs against it (batch mode, the project's gdb
// commands loaded), a raw socket for what no debugger would send, and the
// run without a debugger to compare with.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/firmware_board.h"

namespace velquarin_gdb_test {

using velquarin_test::ChildProcess;
using velquarin_test::Finished;
using velquarin_test::firmwarePath;
using velquarin_test::runProgram;

// The emulator's exit status for a run that a debugger ended.
constexpr int kEndedByDebugger = 5;

inline const Finished& runWithoutDebugger()
{
    static const Finished run = runProgram({VELQUARIN_SIM, firmwarePath()});
    return run;
}

inline const std::string& consoleWithoutDebugger() { return runWithoutDebugger().out; }

// "4.099320 s board time, 294991221 instructions" of the run without the debugger.
inline std::string endWithoutDebugger()
{
    std::smatch end;
    EXPECT_TRUE(std::regex_search(runWithoutDebugger().err, end,
                                  std::regex("parked after ([0-9.]+ s board time, [0-9]+ instructions)")));
    return end.size() > 1 ? end[1].str() : "?";
}

inline void expectContains(const std::string& text, const std::string& part)
{
    EXPECT_NE(text.find(part), std::string::npos) << "no " << part << " in:\n" << text;
}

inline void expectMatches(const std::string& text, const std::string& pattern)
{
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << "no match for: " << pattern << "\nin:\n" << text;
}

// The gdb commands the project ships (make debug loads them).
inline std::string projectGdbCommands() { return std::string(VELQUARIN_TEST_DATA) + "/../scripts/velquarin.gdb"; }

// The emulator waiting for a debugger on a free port.
class DebuggedBoard {
public:
    explicit DebuggedBoard(std::vector<std::string> arguments)
        : sim_([&] {
              std::vector<std::string> argv = {VELQUARIN_SIM, "--gdb", "0"};
              argv.insert(argv.end(), arguments.begin(), arguments.end());
              return argv;
          }())
    {
        const bool listening = sim_.waitForStderr(", the board halted at reset");
        EXPECT_TRUE(listening) << sim_.err();
        std::smatch port;
        if (std::regex_search(sim_.err(), port, std::regex("port ([0-9]+)"))) {
            port_ = port[1];
        }
    }

    const std::string& port() const { return port_; }

    // gdb on the image (if any), connected with `target` ("remote" or
    // "extended-remote"), runs `commands` and quits (detaching). Its output:
    // stdout, then stderr (where the target's messages go).
    Finished debug(const std::vector<std::string>& commands, const std::string& image = firmwarePath(),
                   const std::string& target = "remote")
    {
        std::vector<std::string> argv = {GDB_MULTIARCH, "-q", "-nx", "-batch", "-x", projectGdbCommands()};
        if (!image.empty()) {
            argv.push_back(image);
        }
        for (const std::string& command :
             std::vector<std::string>{"set pagination off", "set confirm off", "target " + target + " 127.0.0.1:" + port_}) {
            argv.insert(argv.end(), {"-ex", command});
        }
        for (const std::string& command : commands) {
            argv.insert(argv.end(), {"-ex", command});
        }
        Finished gdb = runProgram(argv);
        gdb.out += gdb.err;
        return gdb;
    }

    ChildProcess& sim() { return sim_; }

private:
    ChildProcess sim_;
    std::string port_ = "0";
};

inline std::string packet(const std::string& payload)
{
    unsigned sum = 0;
    for (const char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
    return "$" + payload + "#" + checksum;
}

// A TCP connection to the emulator's port that sends whatever it is told.
class RawClient {
public:
    explicit RawClient(const std::string& port)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawClient() { hangUp(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Everything, however long the other side takes to read it.
    void send(const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    // Exactly `size` bytes, or what came before the server fell silent for 10 s.
    std::string receive(size_t size)
    {
        std::string reply;
        while (reply.size() < size) {
            char buffer[256];
            const ssize_t n = awaitBytes(buffer, std::min(sizeof buffer, size - reply.size()));
            if (n <= 0) {
                break;
            }
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply;
    }

    // Everything up to and including `end`, or what came before the server
    // fell silent for 10 s or closed the connection.
    std::string receiveUntil(const std::string& end)
    {
        std::string reply;
        while (reply.find(end) == std::string::npos) {
            char buffer[256];
            const ssize_t n = awaitBytes(buffer, sizeof buffer);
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

private:
    ssize_t awaitBytes(char* buffer, size_t size)
    {
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, 10'000) <= 0) {
            return 0;
        }
        return recv(socket_, buffer, size, 0);
    }

    int socket_ = -1;
};

}  // namespace velquarin_gdb_test
