// Programs the tests run as child processes (the emulator's command, the
// debugger), with their output collected and every wait bounded, so that a
// program that hangs fails the test instead of stalling the suite.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velquarin_test {

class ChildProcess {
public:
    static constexpr int kWaitMs = 120'000;

    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills it if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects stderr until it holds `text`; false if the program ended or
    // the wait ran out first.
    bool waitForStderr(const std::string& text, int timeoutMs = kWaitMs);
    // Collects its output until it ends; its exit status, or -1 if it was
    // killed because the wait ran out or it died of a signal.
    int wait(int timeoutMs = kWaitMs);

    pid_t pid() const { return pid_; }  // -1 once waited for
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool collect(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs a program to its end: exit status (-1 as above), stdout and stderr.
struct Finished {
    int status;
    std::string out;
    std::string err;
};
Finished runProgram(const std::vector<std::string>& argv, int timeoutMs = ChildProcess::kWaitMs);

}  // namespace velquarin_test
