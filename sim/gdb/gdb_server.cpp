#include "sim/gdb/gdb_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "sim/gdb/monitor_commands.h"
#include "sim/gdb/register_view.h"
#include "sim/gdb/target_description.h"

namespace sim::gdb {

namespace {

// Board time run between two looks at the sockets: short enough that an
// interrupt stops a busy core within a few milliseconds of wall time, long
// enough that the looks cost nothing measurable.
constexpr Time kSlice = fromMilliseconds(10);

// Console output goes in packets of at most this much text (twice that in hex).
constexpr size_t kConsoleChunk = 1024;

// Refused debuggers waiting for their answer; an older one is closed unanswered.
constexpr size_t kMostRefusals = 8;

// GDB's own signal numbers (include/gdb/signals.def).
constexpr unsigned kSigInt = 2;
constexpr unsigned kSigTrap = 5;
constexpr unsigned kSigSegv = 11;
constexpr unsigned kSigXcpu = 24;

const char* const kErrorReply = "E01";
const char* const kMemoryErrorReply = "E14";  // EFAULT
const char* const kRefusal = "E.another debugger is connected to this board";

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

Time later(Time now, Time length) { return length >= kNever - now ? kNever : now + length; }

}  // namespace

Server::Server(Board& board, ServerOptions options)
    : board_(board),
      options_(std::move(options)),
      memoryMap_(memoryMapXml(board.cpu().debuggerRegions())),
      limit_(options_.runLength)
{
}

Server::~Server() = default;

Status Server::listen() { return listener_.open(options_.host, options_.port); }

void Server::say(const std::string& message)
{
    if (options_.log != nullptr) {
        *options_.log << "velquarin-sim: " << message << '\n' << std::flush;
    }
}

Server::Ending Server::run()
{
    while (!endedByDebugger_) {
        if (!session_ && ended_) {
            return Ending{ended_, ""};
        }
        poll(boardRunsFree() ? 0 : -1, false);
        answerRefusals();
        handleReceived();
        if (endedByDebugger_) {
            break;
        }
        if (session_ && session_->connection.closed()) {
            endSession("went away");
            continue;
        }
        if (boardRunsFree()) {
            runFreeSlice();
        }
    }
    // The last answer (to a kill or a detach) leaves before the server
    // closes; a debugger that does not read it gets a second at most.
    for (int waited = 0; session_ && session_->connection.wantsOutput() && waited < 100; waited++) {
        poll(10, false);
    }
    return Ending{std::nullopt, *endedByDebugger_};
}

// Waits up to timeoutMs (-1: until something happens) for the sockets, and
// takes in what came: a newcomer, the session's input (bounded, and only
// interrupts while the board runs under it), room for output.
void Server::poll(int timeoutMs, bool running)
{
    std::vector<pollfd> fds;
    fds.push_back(pollfd{listener_.fd(), POLLIN, 0});
    if (session_) {
        const Connection& c = session_->connection;
        const short in = running || c.wantsInput() ? POLLIN : 0;
        fds.push_back(pollfd{c.fd(), static_cast<short>(in | (c.wantsOutput() ? POLLOUT : 0)), 0});
    }
    for (const Refusal& r : refused_) {
        const short out = r.connection->wantsOutput() ? POLLOUT : 0;
        fds.push_back(pollfd{r.connection->fd(), static_cast<short>(POLLIN | out), 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) {
        return;  // nothing yet, or a signal
    }
    size_t at = 1;
    if (session_) {
        Connection& c = session_->connection;
        const short events = fds[at++].revents;
        if ((events & POLLOUT) != 0) {
            c.flush();
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (running) {
                interruptRequested_ = c.readWhileRunning() || interruptRequested_;
            } else if (c.wantsInput()) {
                c.readSome();
            }
        }
    }
    for (Refusal& r : refused_) {
        const short events = fds[at++].revents;
        if ((events & POLLOUT) != 0) {
            r.connection->flush();
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (r.answered) {
                r.connection->readWhileRunning();  // dropped, until it closes
            } else {
                r.connection->readSome();
            }
        }
    }
    if ((fds[0].revents & POLLIN) != 0) {
        for (int fd = listener_.accept(); fd >= 0; fd = listener_.accept()) {
            welcome(fd);
        }
    }
}

// A debugger that connects halts the board; while one is connected, another
// is refused: named on stderr at once, answered with an error once it has
// sent its first packet (GDB shows it), and closed once it has read that.
void Server::welcome(int fd)
{
    if (!session_) {
        session_ = std::make_unique<Session>(fd, board_.cpu(), options_.limits);
        session_->heldBefore = held_;
        hold();
        lastStop_ = "S05";  // halted here, not where an earlier debugger last stopped it
        say("a debugger connected from " + session_->connection.peer() + "; the board is halted");
        return;
    }
    auto connection = std::make_unique<Connection>(fd);
    say("refused a debugger from " + connection->peer() + ": another one is connected");
    if (refused_.size() >= kMostRefusals) {
        refused_.erase(refused_.begin());
    }
    refused_.push_back(Refusal{std::move(connection), false});
}

void Server::answerRefusals()
{
    for (Refusal& r : refused_) {
        if (!r.answered && r.connection->next()) {
            r.connection->send("+" + framePacket(kRefusal));
            r.connection->finishSending();
            r.answered = true;
        }
    }
    refused_.erase(std::remove_if(refused_.begin(), refused_.end(),
                                  [](const Refusal& r) { return r.connection->closed(); }),
                   refused_.end());
}

// Answers what the debugger sent, one packet at a time: the next once the
// answer to the last has left.
void Server::handleReceived()
{
    while (session_ && !session_->connection.closed() && !session_->connection.wantsOutput()) {
        Connection& c = session_->connection;
        std::optional<Received> received = c.next();
        if (!received) {
            return;
        }
        if (session_->attached && received->kind != Received::Kind::Nak) {
            hold();  // the board ran on after `monitor reset run`: a request halts it
        }
        switch (received->kind) {
        case Received::Kind::BadChecksum: c.send("-"); break;
        case Received::Kind::Interrupt: break;  // stopped already
        case Received::Kind::Nak: c.resendLast(); break;
        case Received::Kind::Packet: {
            if (!session_->noAck) {
                c.send("+");
            }
            const bool startNoAck = received->payload == "QStartNoAckMode";
            const Reply reply = handle(received->payload);
            if (c.closed()) {
                return;
            }
            if (!reply.silent) {
                c.sendPacket(reply.payload);
            }
            if (endedByDebugger_) {
                return;
            }
            session_->noAck = session_->noAck || startNoAck;
            if (reply.hangUpAfter) {
                endSession("detached");
            }
            break;
        }
        }
    }
}

// The debugger is gone: what it inserted leaves with it, and the board runs
// on (or the run ends there, with exitOnDetach). A connection that never
// sent a byte was no debugger (a port probe): the board goes on as before.
void Server::endSession(const std::string& how)
{
    session_->points.removeAll();
    if (!session_->connection.spoke()) {
        held_ = session_->heldBefore;
        say("the connection from " + session_->connection.peer() + " closed without a word (a port probe?)");
    } else if (options_.exitOnDetach) {
        endedByDebugger_ = "the debugger " + how;
        say(*endedByDebugger_);
    } else {
        held_ = false;
        say("the debugger " + how + "; the board runs on");
    }
    session_.reset();
}

// The board stops for a debugger: it sees the models as the firmware would
// at the next instruction.
void Server::hold()
{
    held_ = true;
    ended_.reset();
    stopped();
}

void Server::stopped() { board_.scheduler().runUntil(board_.now()); }

// With no debugger holding it, the board runs on its own; once its run ends
// (parked, a fault, out of time) it stays there.
void Server::runFreeSlice()
{
    const Board::Outcome outcome = board_.runToPark(std::min(limit_, later(board_.now(), kSlice)));
    if (options_.progress) {
        options_.progress();
    }
    switch (outcome.end) {
    case Board::End::TimeLimit:
        if (board_.now() < limit_) {
            return;
        }
        break;
    case Board::End::Breakpoint:
    case Board::End::Watchpoint:
        // Inserted by the debugger that let it run with `monitor reset run`:
        // the board waits there for its next request.
        held_ = true;
        lastStop_ = signalReply(kSigTrap);
        stopped();
        return;
    default: break;
    }
    ended_ = outcome;
    lastStop_ = stopReply(outcome, false);
    if (session_) {
        say(stopMessage(outcome) + " while the debugger was detached");
    }
    stopped();
}

// In console packets of at most a line, or of kConsoleChunk bytes of a
// longer one (a long `monitor mdb`), so that none exceeds the packet size.
void Server::consoleText(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t lineEnd = text.find('\n', at);
        const size_t end = std::min({lineEnd == std::string::npos ? text.size() : lineEnd + 1, at + kConsoleChunk});
        session_->connection.sendPacket("O" + toHex(text.substr(at, end - at)));
        at = end;
    }
}

Server::Reply Server::handle(const std::string& packet)
{
    if (packet.empty()) {
        return {""};
    }
    const std::string args = packet.substr(1);
    switch (packet[0]) {
    case '?': return {session_->attached ? lastStop_ : "W00"};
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
    case 'D': {
        session_->points.removeAll();
        if (options_.exitOnDetach) {
            endedByDebugger_ = "the debugger detached";
            say(*endedByDebugger_);
            return {"OK"};
        }
        held_ = false;
        Reply reply("OK");
        if (session_->extended) {
            session_->attached = false;
            say("the debugger detached; the board runs on (the connection stays)");
        } else {
            reply.hangUpAfter = true;
        }
        return reply;
    }
    case 'H':
    case 'T': return {"OK"};  // one thread, always alive
    case 'q': return {query(packet)};
    case 'Q': return {packet == "QStartNoAckMode" ? "OK" : ""};
    case '!':
        session_->extended = true;
        return {"OK"};
    case 'k':
    case 'R':
    case 'v': return extendedPacket(packet);
    default: return {""};
    }
}

// The packets that start, attach to, kill and restart runs, and the v
// packets beside them. Without `target extended-remote`, kill ends the run.
Server::Reply Server::extendedPacket(const std::string& packet)
{
    const bool kill = packet == "k" || startsWith(packet, "vKill");
    if (kill && !session_->extended) {
        endedByDebugger_ = "the debugger ended the run";
        say(*endedByDebugger_);
        return packet == "k" ? Reply::none() : Reply("OK");
    }
    if (kill) {
        session_->points.removeAll();
        resetBoard();
        session_->attached = false;
        say("the debugger killed the run; the board is held at reset until it runs or attaches again");
        return packet == "k" ? Reply::none() : Reply("OK");
    }
    if (packet[0] == 'R' || startsWith(packet, "vRun")) {
        if (!session_->extended) {
            return {""};
        }
        resetBoard();
        session_->attached = true;
        return packet[0] == 'R' ? Reply::none() : Reply(lastStop_);
    }
    if (startsWith(packet, "vAttach;")) {
        if (!session_->extended || session_->attached) {
            return {kErrorReply};
        }
        session_->attached = true;
        hold();
        lastStop_ = signalReply(kSigTrap);
        return {lastStop_};
    }
    if (packet == "vCont?") {
        return {"vCont;c;C;s;S;t"};
    }
    if (startsWith(packet, "vCont;")) {
        return resumeFromPacket(packet);
    }
    if (startsWith(packet, "vFlash")) {
        return {flash(packet)};
    }
    return {""};
}

std::string Server::query(const std::string& packet)
{
    if (startsWith(packet, "qSupported")) {
        char features[160];
        std::snprintf(features, sizeof features,
                      "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+",
                      Connection::kPacketSize);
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
        return transfer(memoryMap_, packet.substr(std::strlen("qXfer:memory-map:read::")));
    }
    if (startsWith(packet, "qRcmd,")) {
        return monitor(packet.substr(std::strlen("qRcmd,")));
    }
    // One thread, number 1: GDB needs a current thread after an attach.
    if (packet == "qC") {
        return "QC1";
    }
    if (packet == "qfThreadInfo") {
        return "m1";
    }
    if (packet == "qsThreadInfo") {
        return "l";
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
    const size_t size = std::min<size_t>({length, object.size() - offset, Connection::kPacketSize - 8});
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
    length = std::min<uint32_t>(length, Connection::kPacketSize / 2 - 8);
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

// Z/z TYPE,ADDR,KIND: 0 software and 1 hardware breakpoints; 2 write, 3
// read, 4 access watchpoints.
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
    DebugPoints& points = session_->points;
    switch (type) {
    case '0':
    case '1': {
        const bool hardware = type == '1';
        address &= ~1u;
        const bool done = insert ? points.insertBreakpoint(address, hardware) : points.removeBreakpoint(address, hardware);
        return done ? "OK" : kErrorReply;
    }
    case '2':
    case '3':
    case '4': {
        const Cpu::WatchKind watch = type == '2' ? Cpu::WatchKind::Write
                                     : type == '3' ? Cpu::WatchKind::Read
                                                   : Cpu::WatchKind::Access;
        const bool done =
            insert ? points.insertWatchpoint(address, kind, watch) : points.removeWatchpoint(address, kind, watch);
        return done ? "OK" : kErrorReply;
    }
    default: return "";
    }
}

// GDB's `load` into the flash the memory map declares: vFlashErase,
// vFlashWrite, vFlashDone. Afterwards the core is halted at reset, as a
// probe leaves it after programming.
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
        resetBoard();
        return "OK";
    }
    return "";
}

void Server::resetBoard()
{
    board_.reset();
    parkAnnounced_ = false;
    limit_ = later(board_.now(), options_.runLength);
    lastStop_ = "S05";
    hold();
}

std::string Server::monitor(const std::string& hexCommand)
{
    const std::optional<std::vector<uint8_t>> bytes = fromHex(hexCommand);
    if (!bytes) {
        return kErrorReply;
    }
    const StatusOr<MonitorCommand> command = parseMonitorCommand(std::string(bytes->begin(), bytes->end()));
    if (!command.isOk()) {
        consoleText(command.message() + "\n");
        return kErrorReply;
    }
    return runMonitorCommand(command.value());
}

std::string Server::runMonitorCommand(const MonitorCommand& command)
{
    char text[200];
    switch (command.kind) {
    case MonitorCommand::Kind::Help:
        consoleText(monitorHelp(options_.faultNames, modelledBlockNames(board_)));
        return "OK";
    case MonitorCommand::Kind::Reset:
        resetBoard();
        if (command.afterReset == MonitorCommand::AfterReset::Run) {
            held_ = false;
            consoleText("board reset and running; the debugger's next request halts it\n");
        } else {
            std::snprintf(text, sizeof text, "board reset, halted at the reset vector: pc 0x%08x, sp 0x%08x\n",
                          board_.cpu().pc() & ~1u, board_.cpu().reg(UC_ARM_REG_SP));
            consoleText(text);
        }
        return "OK";
    case MonitorCommand::Kind::Halt:
        std::snprintf(text, sizeof text, "board halted: pc 0x%08x\n", board_.cpu().pc() & ~1u);
        consoleText(text);
        return "OK";
    case MonitorCommand::Kind::Time:
        std::snprintf(text, sizeof text, "board time %.9f s, %llu instructions\n", toSeconds(board_.now()),
                      static_cast<unsigned long long>(board_.instructions()));
        consoleText(text);
        return "OK";
    case MonitorCommand::Kind::MoreTime:
        limit_ = later(board_.now(), fromMilliseconds(command.milliseconds));
        std::snprintf(text, sizeof text, "the run may go on to %.9f s board time\n", toSeconds(limit_));
        consoleText(text);
        return "OK";
    case MonitorCommand::Kind::Fault: {
        const Status status =
            options_.injectFault ? options_.injectFault(command.name) : Status::error("no faults here");
        if (!status.isOk()) {
            consoleText(status.message() + "\n");
            return kErrorReply;
        }
        consoleText("fault " + command.name + " injected\n");
        return "OK";
    }
    case MonitorCommand::Kind::DisplayMemory: {
        const StatusOr<std::string> shown = displayMemory(board_.cpu(), command);
        consoleText((shown.isOk() ? shown.value() : shown.message()) + (shown.isOk() ? "" : "\n"));
        return shown.isOk() ? "OK" : kErrorReply;
    }
    case MonitorCommand::Kind::WriteMemory: {
        const Status written = writeItem(board_.cpu(), command);
        if (!written.isOk()) {
            consoleText(written.message() + "\n");
            return kErrorReply;
        }
        return "OK";
    }
    case MonitorCommand::Kind::Registers: {
        const StatusOr<std::string> view = describeBlock(board_, command.name);
        consoleText(view.isOk() ? view.value() : view.message() + "\n");
        return view.isOk() ? "OK" : kErrorReply;
    }
    }
    return kErrorReply;
}

// c [ADDR], s [ADDR], vCont;ACTION[:THREAD]...: one thread, so the first
// action decides; a resume address moves the PC first.
Server::Reply Server::resumeFromPacket(const std::string& packet)
{
    if (!session_->attached) {
        return {kErrorReply};
    }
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

// Runs the board under the debugger until it stops: a breakpoint, a
// watchpoint, a step, a fault, the time limit, or the debugger's interrupt.
// The park is no stop here, as on a chip under a probe: the core sleeps in
// its last loop and the board runs on (interrupts, timers, time); the
// console says where the run would have ended without the debugger.
// Between slices the input is read in bounded chunks, keeping only the
// interrupt; a debugger that goes away leaves the board where it is.
Server::Reply Server::resume(bool step)
{
    // An interrupt may have come right behind the resume packet.
    interruptRequested_ = session_->connection.readWhileRunning();
    bool interrupted = false;
    Board::Outcome outcome{Board::End::TimeLimit, ""};
    if (board_.now() < limit_) {
        if (step) {
            outcome = board_.step(limit_);
        } else {
            while (true) {
                const Time sliceEnd = std::min(limit_, later(board_.now(), kSlice));
                outcome = parkAnnounced_ ? board_.runFor(sliceEnd - board_.now()) : board_.runToPark(sliceEnd);
                if (options_.progress) {
                    options_.progress();
                }
                if (outcome.end == Board::End::Parked) {
                    parkAnnounced_ = true;
                    consoleText("velquarin-sim: " + stopMessage(outcome) + "; under the debugger the board runs on\n");
                } else if (outcome.end != Board::End::TimeLimit || board_.now() >= limit_) {
                    break;
                }
                poll(0, true);
                answerRefusals();
                if (session_->connection.closed()) {
                    stopped();
                    return Reply::none();
                }
                if (interruptRequested_) {
                    interrupted = true;
                    break;
                }
            }
        }
    }
    if (options_.progress) {
        options_.progress();
    }
    if (!interrupted && !stopMessage(outcome).empty()) {
        consoleText("velquarin-sim: " + stopMessage(outcome) + "\n");
    }
    lastStop_ = stopReply(outcome, interrupted);
    stopped();
    return {lastStop_};
}

std::string Server::stopReply(const Board::Outcome& outcome, bool interrupted)
{
    if (interrupted) {
        return signalReply(kSigInt);
    }
    switch (outcome.end) {
    case Board::End::Breakpoint:
    case Board::End::Stepped:
    case Board::End::Parked: return signalReply(kSigTrap);
    case Board::End::Watchpoint: {
        const char* kind = outcome.watchKind == Cpu::WatchKind::Write  ? "watch"
                           : outcome.watchKind == Cpu::WatchKind::Read ? "rwatch"
                                                                       : "awatch";
        return signalReply(kSigTrap, std::string(kind) + ":" + hex32(outcome.dataAddress) + ";");
    }
    case Board::End::TimeLimit: return signalReply(kSigXcpu);
    case Board::End::Fault: break;
    }
    return signalReply(kSigSegv);
}

// What the debugger's console says beside the stop, where GDB's own report
// would not tell it; nothing for the stops GDB explains itself.
std::string Server::stopMessage(const Board::Outcome& outcome) const
{
    char text[240];
    switch (outcome.end) {
    case Board::End::Parked:
        std::snprintf(text, sizeof text, "parked after %.6f s board time, %llu instructions",
                      toSeconds(outcome.time), static_cast<unsigned long long>(outcome.instructions));
        return text;
    case Board::End::TimeLimit:
        std::snprintf(text, sizeof text,
                      "time limit reached at %.6f s board time (monitor ms N gives more, monitor reset starts "
                      "afresh)",
                      toSeconds(board_.now()));
        return text;
    case Board::End::Fault: return "fault: " + outcome.message;
    default: return "";
    }
}

}  // namespace sim::gdb
