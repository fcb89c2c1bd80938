#include "sim/app/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace sim {

PtyTerminal::~PtyTerminal()
{
    if (master_ >= 0) {
        ::close(master_);
    }
}

Status PtyTerminal::open()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return Status::error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        return Status::error(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
    }
    path_ = name;
    // Open the other side once to make it raw (the bytes pass unchanged, as
    // on a serial line) and close it again: from then on the master reports
    // a hang-up for as long as no reader has it open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        return Status::error("cannot open " + path_ + ": " + std::strerror(errno));
    }
    termios settings{};
    const bool raw = ::tcgetattr(slave, &settings) == 0 && (::cfmakeraw(&settings), true) &&
                     ::tcsetattr(slave, TCSANOW, &settings) == 0;
    ::close(slave);
    if (!raw) {
        return Status::error("cannot set " + path_ + " to raw mode");
    }
    return Status::ok();
}

bool PtyTerminal::readerPresent(int timeoutMs)
{
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) < 0) {
        return false;
    }
    if (fd.revents & POLLHUP) {
        return false;
    }
    if (fd.revents & POLLIN) {
        // Keys typed in the terminal: the firmware has no receive path.
        char discard[256];
        [[maybe_unused]] const ssize_t ignored = ::read(master_, discard, sizeof discard);
    }
    return true;
}

bool PtyTerminal::waitForReader(std::optional<unsigned> seconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds.value_or(0));
    for (;;) {
        pollfd fd{master_, 0, 0};
        ::poll(&fd, 1, 0);
        if (!(fd.revents & POLLHUP)) {
            return true;
        }
        if (seconds && Clock::now() >= until) {
            return false;
        }
        // Nothing to wait on but the hang-up clearing: look again shortly.
        ::usleep(20000);
    }
}

Status PtyTerminal::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Status::error("cannot write to " + path_ + ": " + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return Status::ok();
}

void PtyTerminal::waitForReaderToClose()
{
    while (readerPresent(100)) {
    }
}

}  // namespace sim
