/*
 * Runs a host program and captures its stdout and stderr through two pipes. The constructor forks
 * and starts it; collect then moves pipe data into two strings, driven by waitForStderr and wait
 * until their condition or deadline is met. wait also reaps the process and resets pid_, which
 * tells the destructor that nothing is left to kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace velquarin_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps stray pipe ends out of the started program; the copies dup2 makes do not
    // inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers inherited from the parent.
        _exit(127);
    }
    // While the parent held a write end, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

// Reads whatever either pipe has within timeoutMs; false once both are closed.
bool ChildProcess::collect(int timeoutMs)
{
    // poll ignores negative descriptors, so a closed pipe needs no special case.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    // A timeout or an interrupted poll is not the end; callers check their own deadline.
    if (poll(fds, 2, timeoutMs) <= 0) {
        return true;
    }
    int* ends[2] = {&outFd_, &errFd_};
    std::string* texts[2] = {&out_, &err_};
    for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(*ends[i]);
            *ends[i] = -1;
        } else {
            texts[i]->append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

bool ChildProcess::waitForStderr(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (err_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !collect(static_cast<int>(left.count())) || errFd_ < 0) {
            // The last collect may have brought the text, so search once more.
            return err_.find(text) != std::string::npos;
        }
    }
    return true;
}

// Draining both pipes keeps the child from blocking on a full one. A child killed at the deadline
// yields -1.
int ChildProcess::wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outFd_ >= 0 || errFd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid_, SIGKILL);
            break;
        }
        collect(static_cast<int>(left.count()));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Finished runProgram(const std::vector<std::string>& argv, int timeoutMs)
{
    ChildProcess child(argv);
    const int status = child.wait(timeoutMs);
    return Finished{status, child.out(), child.err()};
}

}  // namespace velquarin_test
