// A GDB remote-serial-protocol server over the Board: one debugger at a
// time, over TCP. All-stop: while the debugger has the board stopped, its
// clock stands still, so a debugged run is the same run as one without the
// debugger (same console bytes, same waveform, same instruction count).
//
// Runs are cut into slices of board time; between slices the server looks
// for the debugger's interrupt (0x03) or its disconnection. Nothing runs on
// another thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "sim/board/board.h"
#include "sim/core/status.h"
#include "sim/gdb/rsp_framing.h"

namespace sim::gdb {

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;       // 0: any free port (port() tells which)
    Time limit = kNever;     // board time at which every run ends
    // Called after every slice of a run, to pass the console's new bytes on.
    std::function<void()> progress;
    // `monitor fault NAME`: injects a fault from then on, or says why not.
    std::function<Status(const std::string& name)> injectFault;
    std::string faultNames;  // for `monitor help`
};

class Server {
public:
    enum class Ending {
        Detached,      // 'D'
        Disconnected,  // the connection closed or failed without a detach
        Killed,        // 'k' or vKill
    };

    static constexpr size_t kPacketSize = 0x4000;

    Server(Board& board, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Status listen();
    uint16_t port() const { return port_; }

    // Waits for a debugger and serves it until it detaches, kills the run or
    // goes away; the board is left stopped where it was.
    Ending serve();

private:
    struct Reply {
        Reply(std::string text, std::optional<Ending> end = std::nullopt) : payload(std::move(text)), ending(end) {}
        std::string payload;
        std::optional<Ending> ending;
    };

    std::optional<Received> receive();
    bool readSocket(int timeoutMs);
    void sendRaw(const std::string& bytes);
    void sendPacket(const std::string& payload);
    void sendConsoleText(const std::string& text);

    Reply handle(const std::string& packet);
    std::string query(const std::string& packet);
    std::string readRegisters();
    std::string writeRegisters(const std::string& hex);
    std::string readRegister(const std::string& args);
    std::string writeRegister(const std::string& args);
    std::string readMemory(const std::string& args);
    std::string writeMemory(const std::string& args, bool binary);
    std::string breakOrWatch(const std::string& packet);
    std::string flash(const std::string& packet);
    std::string monitor(const std::string& hexCommand);
    std::string transfer(const std::string& object, const std::string& range);
    Reply resumeFromPacket(const std::string& packet);
    Reply resume(bool step);
    std::string stopReply(const Board::Outcome& outcome);

    Board& board_;
    ServerOptions options_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    PacketReader reader_{kPacketSize};
    std::deque<Received> pending_;
    bool noAck_ = false;
    bool interrupted_ = false;
    bool disconnected_ = false;
    std::string lastStop_ = "S05";
    std::string lastSent_;
};

}  // namespace sim::gdb
