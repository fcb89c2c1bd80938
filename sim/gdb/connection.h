// The TCP side of the GDB server: the listening socket, and one connection
// from a debugger with its input split into packets and its output queued.
//
// Memory stays bounded whatever the other side sends: while the board is
// stopped, input is read only once every packet read before has been
// answered and the answers have left; while it runs, input is read in
// bounded chunks and everything but the interrupt (0x03) is dropped — an
// all-stop debugger sends nothing else while the target runs. Nothing blocks:
// the server polls every socket at once.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sim/core/status.h"
#include "sim/gdb/rsp_framing.h"

namespace sim::gdb {

class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Status open(const std::string& host, uint16_t port);
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    // A waiting connection's socket (non-blocking), or -1.
    int accept() const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class Connection {
public:
    static constexpr size_t kPacketSize = 0x4000;

    explicit Connection(int fd);  // takes the socket over
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }
    bool closed() const { return closed_; }
    // Whether anything ever came: a debugger, not a port probe (which
    // connects and closes without a byte).
    bool spoke() const { return spoke_; }

    // Whether poll() should wait for input: the board is stopped, every
    // packet read before is answered and the answers have left.
    bool wantsInput() const { return !closed_ && received_.empty() && out_.empty(); }
    bool wantsOutput() const { return !closed_ && !out_.empty(); }
    // Reads one chunk of what has arrived (the socket was readable).
    void readSome();
    // The board runs: reads what has arrived in bounded chunks and drops it
    // all but the interrupt. True if an interrupt came.
    bool readWhileRunning();
    std::optional<Received> next();

    // Queues bytes to send and sends what the socket takes now.
    void send(const std::string& bytes);
    void sendPacket(const std::string& payload);
    // Sends the last packet again (the debugger answered '-').
    void resendLast() { send(lastPacket_); }
    // Sends what the socket takes now (it was writable).
    void flush();
    // Nothing more will be sent: once what is queued has left, the other
    // side reads to its end.
    void finishSending();

private:
    void fail() { closed_ = true; }

    int fd_;
    std::string peer_;
    bool closed_ = false;
    bool spoke_ = false;
    PacketReader reader_{kPacketSize};
    std::deque<Received> received_;
    std::string out_;
    std::string lastPacket_;
    bool finishing_ = false;
};

}  // namespace sim::gdb
