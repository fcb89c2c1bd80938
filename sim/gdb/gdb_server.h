// A GDB remote-serial-protocol server over the Board, as a probe is one over
// a chip: it listens for the whole run and serves one debugger after
// another. All-stop: while a debugger holds the board stopped, its clock
// stands still, so a debugged run is the same run as one without the
// debugger (same console bytes, same waveform, same instruction count).
//
// The board waits halted at reset for the first debugger. A debugger that
// connects halts the board; under it the park is no stop (the core sleeps
// in its last loop, the board runs on) and the time limit is a stop that a
// reset or more time lifts. One that detaches or goes away takes its
// breakpoints and watchpoints with it and leaves the board running on its
// own, to the end of the run by the park rule, unless another debugger
// comes (or the run ends there, with exitOnDetach). A second debugger while one is connected
// is refused at once. With `target extended-remote` the connection stays
// after a detach, `run` restarts the board, and `kill` holds it at reset.
//
// Runs are cut into slices of board time; between slices the server looks
// at every socket without waiting. Nothing runs on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/status.h"
#include "sim/gdb/connection.h"
#include "sim/gdb/debug_points.h"

namespace sim::gdb {

struct MonitorCommand;

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;       // 0: any free port (port() tells which)
    Time runLength = kNever; // board time a run may take, counted from power-up or the debugger's latest reset
    // End the run when a debugger detaches or goes away, instead of letting the board run on.
    bool exitOnDetach = false;
    DebugPoints::Limits limits;  // comparators, as on the chip; none: any number
    // Called after every slice of a run, to pass the console's new bytes on.
    std::function<void()> progress;
    // `monitor fault NAME`: injects a fault from then on, or says why not.
    std::function<Status(const std::string& name)> injectFault;
    std::string faultNames;  // for `monitor help`
    std::ostream* log = nullptr;  // where the server says what the debuggers did
};

class Server {
public:
    struct Ending {
        // How the board's own run ended; none when a debugger ended it.
        std::optional<Board::Outcome> outcome;
        // What the debugger did that ended it: `kill`, or a detach or its
        // going away with exitOnDetach.
        std::string byDebugger;
    };

    Server(Board& board, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Status listen();
    uint16_t port() const { return listener_.port(); }

    // The whole run: serves debuggers until the run ends, with the board
    // ended on its own (parked, faulted, out of time) while no debugger was
    // connected, or by a debugger.
    Ending run();

private:
    // One debugger's connection and what it set up.
    struct Session {
        Session(int fd, Cpu& cpu, DebugPoints::Limits limits) : connection(fd), points(cpu, limits) {}
        Connection connection;
        DebugPoints points;
        bool noAck = false;
        bool extended = false;
        bool attached = true;  // extended-remote: false after a detach or kill
        bool heldBefore = true;  // whether the board was held when it came
    };
    struct Reply {
        Reply(std::string text) : payload(std::move(text)) {}
        static Reply none()
        {
            Reply r("");
            r.silent = true;
            return r;
        }
        std::string payload;
        bool silent = false;        // 'k' and 'R' have no reply
        bool hangUpAfter = false;   // a detach from `target remote`
    };

    // A refused debugger: answered once its first packet has come, then closed.
    struct Refusal {
        std::unique_ptr<Connection> connection;
        bool answered = false;
    };

    void say(const std::string& message);
    void poll(int timeoutMs, bool running);
    void welcome(int fd);
    void answerRefusals();
    void handleReceived();
    void endSession(const std::string& how);
    bool boardRunsFree() const { return !held_ && !ended_; }
    void hold();
    void runFreeSlice();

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
    std::string runMonitorCommand(const MonitorCommand& command);
    std::string transfer(const std::string& object, const std::string& range);
    Reply extendedPacket(const std::string& packet);
    Reply resumeFromPacket(const std::string& packet);
    Reply resume(bool step);
    static std::string stopReply(const Board::Outcome& outcome, bool interrupted);
    std::string stopMessage(const Board::Outcome& outcome) const;
    void consoleText(const std::string& text);
    // A reset by the debugger: the core at the reset vector, the time limit counted afresh.
    void resetBoard();
    void stopped();

    Board& board_;
    ServerOptions options_;
    Listener listener_;
    std::string memoryMap_;
    std::unique_ptr<Session> session_;
    std::vector<Refusal> refused_;
    Time limit_;
    // The board waits for a debugger instead of running on its own: halted
    // at reset for the first one, stopped under one, held at reset after an
    // extended-remote kill.
    bool held_ = true;
    bool interruptRequested_ = false;
    std::optional<Board::Outcome> ended_;  // the board's own run ended while no debugger held it
    std::optional<std::string> endedByDebugger_;  // what the debugger did
    bool parkAnnounced_ = false;  // since the debugger's latest reset
    std::string lastStop_ = "S05";
};

}  // namespace sim::gdb
