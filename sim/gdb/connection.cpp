#include "sim/gdb/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sim::gdb {

namespace {

constexpr size_t kChunk = 4096;
// While the board runs, input is read (and dropped) in chunks of this size,
// at most kMostPerLook at each look between slices of board time: a flood
// drains fast, and a sender faster than that still leaves the board running.
constexpr size_t kRunningChunk = 0x10000;
constexpr size_t kMostPerLook = 256 * kRunningChunk;
constexpr char kInterrupt = 0x03;

std::string describePeer(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return "an unknown address";
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "an unknown address";
    }
    return std::string(host) + " port " + service;
}

// One non-blocking send or receive, retried when a signal interrupts it: the
// bytes moved, 0 when the socket would block, -1 when the connection failed
// or the peer closed it.
template <typename Transfer>
ssize_t nonBlocking(Transfer transfer)
{
    while (true) {
        const ssize_t n = transfer();
        if (n > 0) {
            return n;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return -1;
    }
}

}  // namespace

Listener::~Listener()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

Status Listener::open(const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        return Status::error("--gdb-host " + host + ": " + gai_strerror(error));
    }
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
            why = std::strerror(errno);
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        fd_ = fd;
        break;
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        return Status::error("cannot listen on " + host + " port " + service + ": " + why);
    }
    return Status::ok();
}

int Listener::accept() const
{
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

Connection::Connection(int fd) : fd_(fd), peer_(describePeer(fd)) {}

Connection::~Connection() { close(fd_); }

void Connection::readSome()
{
    char buffer[kChunk];
    const ssize_t n = nonBlocking([&] { return recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT); });
    if (n == 0) {
        return;
    }
    if (n < 0) {
        fail();
        return;
    }
    spoke_ = true;
    reader_.feed(buffer, static_cast<size_t>(n));
    while (std::optional<Received> r = reader_.next()) {
        received_.push_back(std::move(*r));
    }
}

bool Connection::readWhileRunning()
{
    bool interrupt = std::any_of(received_.begin(), received_.end(),
                                 [](const Received& r) { return r.kind == Received::Kind::Interrupt; });
    received_.clear();
    std::vector<char> buffer(kRunningChunk);
    for (size_t total = 0; total < kMostPerLook && !closed_;) {
        const ssize_t n = nonBlocking([&] { return recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT); });
        if (n == 0) {
            break;
        }
        if (n < 0) {
            fail();
            break;
        }
        interrupt = interrupt || std::memchr(buffer.data(), kInterrupt, static_cast<size_t>(n)) != nullptr;
        total += static_cast<size_t>(n);
    }
    // A packet cut by the dropping starts afresh.
    reader_ = PacketReader(kPacketSize);
    return interrupt;
}

std::optional<Received> Connection::next()
{
    if (received_.empty()) {
        return std::nullopt;
    }
    Received r = std::move(received_.front());
    received_.pop_front();
    return r;
}

void Connection::send(const std::string& bytes)
{
    if (closed_) {
        return;
    }
    out_ += bytes;
    flush();
}

// The last packet is kept: the debugger may ask for it again ('-').
void Connection::sendPacket(const std::string& payload)
{
    lastPacket_ = framePacket(payload);
    send(lastPacket_);
}

void Connection::finishSending()
{
    finishing_ = true;
    flush();
}

void Connection::flush()
{
    size_t sent = 0;
    while (sent < out_.size() && !closed_) {
        const ssize_t n =
            nonBlocking([&] { return ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n == 0) {
            break;
        }
        if (n < 0) {
            fail();
            break;
        }
        sent += static_cast<size_t>(n);
    }
    out_.erase(0, sent);
    if (finishing_ && out_.empty()) {
        shutdown(fd_, SHUT_WR);
    }
}

}  // namespace sim::gdb
