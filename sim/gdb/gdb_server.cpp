#include "sim/gdb/gdb_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/gdb/target_description.h"

namespace sim::gdb {

namespace {

// Board time run between two looks at the connection: short enough that an
// interrupt stops a busy core within a few milliseconds of wall time, long
// enough that the looks cost nothing measurable.
constexpr Time kSlice = fromMilliseconds(10);

// GDB's own signal numbers (include/gdb/signals.def).
constexpr unsigned kSigInt = 2;
constexpr unsigned kSigTrap = 5;
constexpr unsigned kSigSegv = 11;
constexpr unsigned kSigXcpu = 24;

std::string signalReply(unsigned signal, const std::string& extra = "")
{
    char text[8];
    std::snprintf(text, sizeof text, "T%02x", signal);
    return text + extra;
}

std::string hex32(uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// "ADDR,LENGTH" as the m, M, X, Z and vFlashErase packets give them.
bool parseRange(const std::string& text, uint32_t& address, uint32_t& length)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    const std::optional<uint32_t> a = parseHex32(text.substr(0, comma));
    const std::optional<uint32_t> l = parseHex32(text.substr(comma + 1));
    if (!a || !l) {
        return false;
    }
    address = *a;
    length = *l;
    return true;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

const char* const kErrorReply = "E01";
const char* const kMemoryErrorReply = "E14";  // EFAULT

}  // namespace

Server::Server(Board& board, ServerOptions options) : board_(board), options_(std::move(options)) {}

Server::~Server()
{
    if (client_ >= 0) {
        close(client_);
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

Status Server::listen()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(options_.port);
    const int error = getaddrinfo(options_.host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        return Status::error("--gdb-host " + options_.host + ": " + gai_strerror(error));
    }
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            why = std::strerror(errno);
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        listener_ = fd;
        break;
    }
    freeaddrinfo(found);
    if (listener_ < 0) {
        return Status::error("cannot listen on " + options_.host + " port " + service + ": " + why);
    }
    return Status::ok();
}

Server::Ending Server::serve()
{
    while (client_ < 0) {
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0 && errno != EINTR) {
            return Ending::Disconnected;
        }
    }
    const int on = 1;
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    noAck_ = false;
    disconnected_ = false;
    pending_.clear();
    reader_ = PacketReader(kPacketSize);

    std::optional<Ending> ending;
    while (!ending) {
        const std::optional<Received> received = receive();
        if (!received) {
            ending = Ending::Disconnected;
            break;
        }
        switch (received->kind) {
        case Received::Kind::BadChecksum: sendRaw("-"); break;
        case Received::Kind::Interrupt: break;  // the board is stopped already
        case Received::Kind::Nak: sendRaw(lastSent_); break;
        case Received::Kind::Packet: {
            if (!noAck_) {
                sendRaw("+");
            }
            const bool startNoAck = received->payload == "QStartNoAckMode";
            Reply reply = handle(received->payload);
            if (disconnected_) {
                ending = Ending::Disconnected;
                break;
            }
            if (received->payload != "k") {  // the only packet without a reply
                sendPacket(reply.payload);
            }
            noAck_ = noAck_ || startNoAck;
            ending = reply.ending;
            break;
        }
        }
    }
    close(client_);
    client_ = -1;
    return *ending;
}

// The next thing the debugger sent, waiting for it; nothing once it is gone.
std::optional<Received> Server::receive()
{
    while (true) {
        if (!pending_.empty()) {
            Received r = std::move(pending_.front());
            pending_.pop_front();
            return r;
        }
        if (disconnected_ || !readSocket(-1)) {
            return std::nullopt;
        }
    }
}

// Reads what has arrived (waiting up to timeoutMs, -1 for ever) into the
// pending queue; false once the connection is closed or broken.
bool Server::readSocket(int timeoutMs)
{
    pollfd p{client_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0) {
        return errno == EINTR;
    }
    if (ready == 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) {
            return true;
        }
        disconnected_ = true;
        return false;
    }
    reader_.feed(buffer, static_cast<size_t>(n));
    while (std::optional<Received> r = reader_.next()) {
        pending_.push_back(std::move(*r));
    }
    return true;
}

void Server::sendRaw(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size() && !disconnected_) {
        const ssize_t n = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            disconnected_ = true;
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// The last packet is kept: the debugger may ask for it again ('-').
void Server::sendPacket(const std::string& payload)
{
    lastSent_ = framePacket(payload);
    sendRaw(lastSent_);
}

void Server::sendConsoleText(const std::string& text) { sendPacket("O" + toHex(text)); }

Server::Reply Server::handle(const std::string& packet)
{
    if (packet.empty()) {
        return {""};
    }
    const std::string args = packet.substr(1);
    switch (packet[0]) {
    case '?': return {lastStop_};
    case 'g': return {packet.size() == 1 ? readRegisters() : kErrorReply};
    case 'G': return {writeRegisters(args)};
    case 'p': return {readRegister(args)};
    case 'P': return {writeRegister(args)};
    case 'm': return {readMemory(args)};
    case 'M': return {writeMemory(args, false)};
    case 'X': return {writeMemory(args, true)};
    case 'c':
    case 's': return resumeFromPacket(packet);
    case 'Z':
    case 'z': return {breakOrWatch(packet)};
    case 'k': return {"", Ending::Killed};
    case 'D': return {"OK", Ending::Detached};
    case 'H':
    case 'T': return {"OK"};  // one thread, always alive
    case 'q': return {query(packet)};
    case 'Q': return {packet == "QStartNoAckMode" ? "OK" : ""};
    case 'v':
        if (packet == "vCont?") {
            return {"vCont;c;C;s;S;t"};
        }
        if (startsWith(packet, "vCont;")) {
            return resumeFromPacket(packet);
        }
        if (startsWith(packet, "vFlash")) {
            return {flash(packet)};
        }
        if (startsWith(packet, "vKill")) {
            return {"OK", Ending::Killed};
        }
        return {""};
    default: return {""};
    }
}

std::string Server::query(const std::string& packet)
{
    if (startsWith(packet, "qSupported")) {
        char features[160];
        std::snprintf(features, sizeof features,
                      "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+",
                      kPacketSize);
        return features;
    }
    if (startsWith(packet, "qXfer:features:read:")) {
        const std::string rest = packet.substr(std::strlen("qXfer:features:read:"));
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            return kErrorReply;
        }
        return rest.substr(0, colon) == "target.xml" ? transfer(targetXml(), rest.substr(colon + 1)) : "E00";
    }
    if (startsWith(packet, "qXfer:memory-map:read::")) {
        return transfer(memoryMapXml(board_.cpu().debuggerRegions()), packet.substr(std::strlen("qXfer:memory-map:read::")));
    }
    if (startsWith(packet, "qRcmd,")) {
        return monitor(packet.substr(std::strlen("qRcmd,")));
    }
    if (packet == "qAttached") {
        return "1";  // quitting the debugger detaches rather than kills
    }
    return "";
}

// qXfer: "OFFSET,LENGTH" of the object; 'l' marks the last part.
std::string Server::transfer(const std::string& object, const std::string& range)
{
    uint32_t offset = 0;
    uint32_t length = 0;
    if (!parseRange(range, offset, length)) {
        return kErrorReply;
    }
    if (offset >= object.size()) {
        return "l";
    }
    const size_t size = std::min<size_t>({length, object.size() - offset, kPacketSize - 8});
    return (offset + size >= object.size() ? "l" : "m") + object.substr(offset, size);
}

std::string Server::readRegisters()
{
    std::string hex;
    for (const RegisterInfo& r : kRegisters) {
        const uint32_t value = board_.cpu().reg(r.unicornId);
        hex += toHex(&value, 4);
    }
    return hex;
}

std::string Server::writeRegisters(const std::string& hex)
{
    const std::optional<std::vector<uint8_t>> bytes = fromHex(hex);
    if (!bytes || bytes->size() != 4 * kRegisters.size()) {
        return kErrorReply;
    }
    for (size_t n = 0; n < kRegisters.size(); n++) {
        uint32_t value = 0;
        std::memcpy(&value, &(*bytes)[4 * n], 4);
        board_.cpu().setReg(kRegisters[n].unicornId, kRegisters[n].unicornId == UC_ARM_REG_PC ? value | 1 : value);
    }
    return "OK";
}

std::string Server::readRegister(const std::string& args)
{
    const std::optional<uint32_t> n = parseHex32(args);
    if (!n || *n >= kRegisters.size()) {
        return kErrorReply;
    }
    const uint32_t value = board_.cpu().reg(kRegisters[*n].unicornId);
    return toHex(&value, 4);
}

std::string Server::writeRegister(const std::string& args)
{
    const size_t equals = args.find('=');
    if (equals == std::string::npos) {
        return kErrorReply;
    }
    const std::optional<uint32_t> n = parseHex32(args.substr(0, equals));
    const std::optional<std::vector<uint8_t>> bytes = fromHex(args.substr(equals + 1));
    if (!n || *n >= kRegisters.size() || !bytes || bytes->size() != 4) {
        return kErrorReply;
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes->data(), 4);
    const int id = kRegisters[*n].unicornId;
    board_.cpu().setReg(id, id == UC_ARM_REG_PC ? value | 1 : value);
    return "OK";
}

std::string Server::readMemory(const std::string& args)
{
    uint32_t address = 0;
    uint32_t length = 0;
    if (!parseRange(args, address, length)) {
        return kErrorReply;
    }
    length = std::min<uint32_t>(length, kPacketSize / 2 - 8);
    std::vector<uint8_t> bytes(length);
    if (!board_.cpu().debugRead(address, bytes.data(), bytes.size())) {
        return kMemoryErrorReply;
    }
    return toHex(bytes.data(), bytes.size());
}

// "ADDR,LENGTH:DATA", the data in hex (M) or escaped binary (X).
std::string Server::writeMemory(const std::string& args, bool binary)
{
    const size_t colon = args.find(':');
    uint32_t address = 0;
    uint32_t length = 0;
    if (colon == std::string::npos || !parseRange(args.substr(0, colon), address, length)) {
        return kErrorReply;
    }
    const std::string data = args.substr(colon + 1);
    const std::optional<std::vector<uint8_t>> bytes = binary ? unescapeBinary(data) : fromHex(data);
    if (!bytes || bytes->size() != length) {
        return kErrorReply;
    }
    if (length == 0) {
        return "OK";
    }
    return board_.cpu().debugWrite(address, bytes->data(), bytes->size()) ? "OK" : kMemoryErrorReply;
}

// Z/z TYPE,ADDR,KIND: 0 and 1 breakpoints; 2 write, 3 read, 4 access watchpoints.
std::string Server::breakOrWatch(const std::string& packet)
{
    const bool insert = packet[0] == 'Z';
    if (packet.size() < 3 || packet[2] != ',') {
        return kErrorReply;
    }
    const char type = packet[1];
    uint32_t address = 0;
    uint32_t kind = 0;
    std::string range = packet.substr(3);
    const size_t conditions = range.find(';');
    if (conditions != std::string::npos) {
        range.resize(conditions);
    }
    if (!parseRange(range, address, kind)) {
        return kErrorReply;
    }
    switch (type) {
    case '0':
    case '1': board_.cpu().setBreakpoint(address & ~1u, insert); return "OK";
    case '2':
    case '3':
    case '4': {
        const Cpu::WatchKind watch = type == '2' ? Cpu::WatchKind::Write
                                     : type == '3' ? Cpu::WatchKind::Read
                                                   : Cpu::WatchKind::Access;
        return board_.cpu().setWatchpoint(address, kind, watch, insert) ? "OK" : kErrorReply;
    }
    default: return "";
    }
}

// GDB's `load` into the flash the memory map declares: vFlashErase,
// vFlashWrite, vFlashDone.
std::string Server::flash(const std::string& packet)
{
    const auto inFlash = [](uint32_t address, uint64_t length) {
        return address >= Cpu::kFlashBase && address + length <= uint64_t{Cpu::kFlashBase} + Cpu::kFlashSize;
    };
    if (startsWith(packet, "vFlashErase:")) {
        uint32_t address = 0;
        uint32_t length = 0;
        if (!parseRange(packet.substr(std::strlen("vFlashErase:")), address, length) || !inFlash(address, length)) {
            return kErrorReply;
        }
        board_.cpu().writeFlash(address, std::vector<uint8_t>(length, 0xFF));
        return "OK";
    }
    if (startsWith(packet, "vFlashWrite:")) {
        const std::string rest = packet.substr(std::strlen("vFlashWrite:"));
        const size_t colon = rest.find(':');
        const std::optional<uint32_t> address =
            colon == std::string::npos ? std::nullopt : parseHex32(rest.substr(0, colon));
        const std::optional<std::vector<uint8_t>> bytes =
            address ? unescapeBinary(rest.substr(colon + 1)) : std::nullopt;
        if (!bytes || !inFlash(*address, bytes->size())) {
            return "E.memtype";
        }
        board_.cpu().writeFlash(*address, *bytes);
        return "OK";
    }
    if (packet == "vFlashDone") {
        return "OK";
    }
    return "";
}

std::string Server::monitor(const std::string& hexCommand)
{
    const std::optional<std::vector<uint8_t>> bytes = fromHex(hexCommand);
    if (!bytes) {
        return kErrorReply;
    }
    std::string command(bytes->begin(), bytes->end());
    while (!command.empty() && (command.back() == ' ' || command.back() == '\n')) {
        command.pop_back();
    }
    if (command == "help" || command.empty()) {
        sendConsoleText("monitor reset        reset the board (the image in flash stays)\n"
                        "monitor time         board time and instructions run\n"
                        "monitor fault NAME   inject a fault from now on: " +
                        options_.faultNames +
                        "\n"
                        "monitor help         this list\n");
        return "OK";
    }
    if (command == "reset") {
        board_.reset();
        lastStop_ = "S05";
        sendConsoleText("board reset\n");
        return "OK";
    }
    if (command == "time") {
        char text[120];
        std::snprintf(text, sizeof text, "board time %.9f s, %llu instructions\n", toSeconds(board_.now()),
                      static_cast<unsigned long long>(board_.instructions()));
        sendConsoleText(text);
        return "OK";
    }
    if (startsWith(command, "fault ")) {
        const std::string name = command.substr(std::strlen("fault "));
        const Status status = options_.injectFault ? options_.injectFault(name) : Status::error("no faults here");
        if (!status.isOk()) {
            sendConsoleText(status.message() + "\n");
            return kErrorReply;
        }
        sendConsoleText("fault " + name + " injected\n");
        return "OK";
    }
    sendConsoleText("unknown monitor command '" + command + "' (monitor help lists them)\n");
    return kErrorReply;
}

// c [ADDR], s [ADDR], vCont;ACTION[:THREAD]...: one thread, so the first
// action decides; a resume address moves the PC first.
Server::Reply Server::resumeFromPacket(const std::string& packet)
{
    if (packet[0] == 'c' || packet[0] == 's') {
        if (packet.size() > 1) {
            const std::optional<uint32_t> address = parseHex32(packet.substr(1));
            if (!address) {
                return {kErrorReply};
            }
            board_.cpu().setReg(UC_ARM_REG_PC, *address | 1);
        }
        return resume(packet[0] == 's');
    }
    const std::string action = packet.substr(std::strlen("vCont;"));
    switch (action.empty() ? '\0' : action[0]) {
    case 'c':
    case 'C': return resume(false);
    case 's':
    case 'S': return resume(true);
    case 't': return {signalReply(0)};  // already stopped
    default: return {kErrorReply};
    }
}

Server::Reply Server::resume(bool step)
{
    interrupted_ = false;
    Board::Outcome outcome{Board::End::TimeLimit, ""};
    if (board_.now() < options_.limit) {
        if (step) {
            outcome = board_.step(options_.limit);
        } else {
            while (true) {
                outcome = board_.runToPark(std::min(options_.limit, board_.now() + kSlice));
                if (options_.progress) {
                    options_.progress();
                }
                if (outcome.end != Board::End::TimeLimit || board_.now() >= options_.limit) {
                    break;
                }
                if (!readSocket(0) || disconnected_) {
                    return {""};
                }
                const auto interrupt = std::find_if(pending_.begin(), pending_.end(), [](const Received& r) {
                    return r.kind == Received::Kind::Interrupt;
                });
                if (interrupt != pending_.end()) {
                    pending_.erase(interrupt);
                    interrupted_ = true;
                    break;
                }
            }
        }
    }
    if (options_.progress) {
        options_.progress();
    }
    lastStop_ = stopReply(outcome);
    return {lastStop_};
}

std::string Server::stopReply(const Board::Outcome& outcome)
{
    if (interrupted_) {
        return signalReply(kSigInt);
    }
    char text[200];
    switch (outcome.end) {
    case Board::End::Breakpoint:
    case Board::End::Stepped: return signalReply(kSigTrap);
    case Board::End::Watchpoint: {
        const char* kind = outcome.watchKind == Cpu::WatchKind::Write  ? "watch"
                           : outcome.watchKind == Cpu::WatchKind::Read ? "rwatch"
                                                                       : "awatch";
        return signalReply(kSigTrap, std::string(kind) + ":" + hex32(outcome.dataAddress) + ";");
    }
    case Board::End::Parked:
        std::snprintf(text, sizeof text, "velquarin-sim: parked after %.6f s board time, %llu instructions\n",
                      toSeconds(board_.now()), static_cast<unsigned long long>(board_.instructions()));
        sendConsoleText(text);
        return signalReply(kSigTrap);
    case Board::End::TimeLimit:
        std::snprintf(text, sizeof text, "velquarin-sim: time limit reached at %.6f s board time\n",
                      toSeconds(board_.now()));
        sendConsoleText(text);
        return signalReply(kSigXcpu);
    case Board::End::Fault: sendConsoleText("velquarin-sim: fault: " + outcome.message + "\n"); break;
    }
    return signalReply(kSigSegv);
}

}  // namespace sim::gdb
