#include "tools/console/terminal_device.h"

// termios2 (BOTHER) sets a rate no Bnnn constant names, such as 256000;
// its header cannot be combined with <termios.h>, so this file uses only it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace console {

TerminalDevice::~TerminalDevice()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

sim::Status TerminalDevice::open(const std::string& path, int baud)
{
    // Non-blocking, so that no open waits (a FIFO's for a writer, a modem's for its carrier).
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        return sim::Status::error("cannot open " + path + ": " + std::strerror(errno));
    }
    termios2 settings{};
    if (::ioctl(fd_, TCGETS2, &settings) != 0) {
        return sim::Status::error(path + " is not a terminal: " + std::strerror(errno));
    }
    // Raw: no line-end translation, no echo, no signals; 8 data bits, no parity, one stop bit.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::ioctl(fd_, TCSETS2, &settings) != 0) {
        return sim::Status::error("cannot set " + path + " to " + std::to_string(baud) + " baud 8N1: " +
                                  std::strerror(errno));
    }
    termios2 readBack{};
    if (::ioctl(fd_, TCGETS2, &readBack) != 0 || readBack.c_ispeed != static_cast<speed_t>(baud) ||
        readBack.c_ospeed != static_cast<speed_t>(baud) || (readBack.c_cflag & CSIZE) != CS8 ||
        (readBack.c_cflag & (PARENB | CSTOPB)) != 0) {
        return sim::Status::error(path + " did not take " + std::to_string(baud) + " baud 8N1 (it reads back " +
                                  std::to_string(readBack.c_ispeed) + " baud)");
    }
    return sim::Status::ok();
}

long TerminalDevice::read(char* buffer, size_t size, int timeoutMs)
{
    pollfd fd{fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeoutMs);
    if (ready < 0) {
        return errno == EINTR ? 0 : -1;
    }
    if (ready == 0) {
        return 0;
    }
    const ssize_t got = ::read(fd_, buffer, size);
    if (got > 0) {
        return got;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    // End of file, or EIO once the other side of a pseudo-terminal has closed.
    return -1;
}

}  // namespace console
