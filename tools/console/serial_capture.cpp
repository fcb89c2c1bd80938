/*
 * Turns a device path into a stream of bytes and feeds it to a report parser until one of the
 * capture's end conditions holds. Opening picks one of two SerialLine implementations, a
 * libserialport port or a directly opened terminal device, and the read loop sees only that
 * interface. The loop takes its clock as a function, so it depends on neither a real port nor real
 * time. Failing to open is returned as an error status, whereas the way a running capture stopped
 * is recorded in the Capture.
 */
#include "tools/console/serial_capture.h"

#include <chrono>
#include <memory>

#include <libserialport.h>
#include <sys/stat.h>

#include "tools/console/terminal_device.h"

namespace console {
namespace {

// Only SP_ERR_FAIL has a system error text behind it. libserialport allocates that text, so it is
// copied into the result before being freed. A code not listed here leaves `what` without a
// suffix.
std::string portError(const std::string& what, sp_return code)
{
    std::string text = what;
    if (code == SP_ERR_FAIL) {
        char* message = sp_last_error_message();
        text += std::string(": ") + (message != nullptr ? message : "failed");
        sp_free_error_message(message);
    } else if (code == SP_ERR_ARG) {
        text += ": invalid argument";
    } else if (code == SP_ERR_SUPP) {
        text += ": not supported by this port";
    } else if (code == SP_ERR_MEM) {
        text += ": out of memory";
    }
    return text;
}

// The bytes come from a port through libserialport, or from a terminal
// device it cannot describe.
struct PortCloser {
    // Closing must come before freeing, because sp_free_port releases the structure that sp_close
    // still uses. unique_ptr skips this call for a null port.
    void operator()(sp_port* port) const
    {
        sp_close(port);
        sp_free_port(port);
    }
};
using Port = std::unique_ptr<sp_port, PortCloser>;

class PortLine : public SerialLine {
public:
    explicit PortLine(Port port) : port_(std::move(port)) {}
    long read(char* buffer, size_t size, int timeoutMs) override
    {
        // sp_blocking_read returns a byte count, 0 when the time runs out empty, or a negative
        // error code. Every negative code is folded into the -1 that SerialLine promises. A
        // timeout of 0 would make libserialport wait without limit, so callers must pass a
        // positive one.
        const int got = sp_blocking_read(port_.get(), buffer, size, static_cast<unsigned>(timeoutMs));
        return got < 0 ? -1 : got;
    }

private:
    Port port_;
};

class DeviceLine : public SerialLine {
public:
    // Lets openLine open the device in place, since a TerminalDevice cannot be copied or moved
    // into the line.
    TerminalDevice& device() { return device_; }
    long read(char* buffer, size_t size, int timeoutMs) override { return device_.read(buffer, size, timeoutMs); }

private:
    TerminalDevice device_;
};

// Takes over `raw` in every case: it is either freed here or handed to `port`, whose owner then
// closes it, even when a later step fails.
sim::Status openPort(sp_port* raw, const std::string& device, Port& port)
{
    sp_return result = sp_open(raw, SP_MODE_READ);
    if (result != SP_OK) {
        // The port never opened, so it is only freed; PortCloser would also try to close it.
        sp_free_port(raw);
        return sim::Status::error(portError("cannot open " + device, result));
    }
    port.reset(raw);
    sp_port_config* config = nullptr;
    if (sp_new_config(&config) != SP_OK) {
        return sim::Status::error("cannot set up " + device + ": out of memory");
    }
    const std::unique_ptr<sp_port_config, decltype(&sp_free_config)> owned(config, &sp_free_config);
    // Braced initialisers run left to right, so the current settings are loaded first, then
    // changed, and sent to the driver by the last call. All the calls run before the loop looks
    // for the first failure.
    const sp_return steps[] = {
        sp_get_config(raw, config),
        sp_set_config_baudrate(config, kBaudRate),
        sp_set_config_bits(config, 8),
        sp_set_config_parity(config, SP_PARITY_NONE),
        sp_set_config_stopbits(config, 1),
        sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE),
        sp_set_config(raw, config),
    };
    for (const sp_return step : steps) {
        if (step != SP_OK) {
            return sim::Status::error(portError("cannot set " + device + " to 256000 baud 8N1", step));
        }
    }
    // 256000 is no standard termios rate (there is no B256000): read the
    // port's settings back, so a driver that quietly rounded it is caught.
    int baud = 0;
    int bits = 0;
    sp_parity parity = SP_PARITY_INVALID;
    int stopBits = 0;
    // Refilling the same config overwrites the requested values, so the comparison below tests
    // what the driver reports. A read-back of 250000, for example, is refused and named in the
    // message.
    if (sp_get_config(raw, config) != SP_OK || sp_get_config_baudrate(config, &baud) != SP_OK ||
        sp_get_config_bits(config, &bits) != SP_OK || sp_get_config_parity(config, &parity) != SP_OK ||
        sp_get_config_stopbits(config, &stopBits) != SP_OK) {
        return sim::Status::error("cannot read back the settings of " + device);
    }
    if (baud != kBaudRate || bits != 8 || parity != SP_PARITY_NONE || stopBits != 1) {
        return sim::Status::error(device + " did not take 256000 baud 8N1 (it reads back " + std::to_string(baud) +
                                  " baud, " + std::to_string(bits) + " bits, stop bits " + std::to_string(stopBits) +
                                  ")");
    }
    return sim::Status::ok();
}

// What a path is, when it is no terminal device.
std::string notATerminal(const std::string& device)
{
    struct stat info{};
    if (::stat(device.c_str(), &info) != 0) {
        return "";  // opening it says why
    }
    const char* kind = S_ISDIR(info.st_mode)    ? "a directory"
                       : S_ISFIFO(info.st_mode) ? "a FIFO"
                       : S_ISREG(info.st_mode)  ? "a regular file"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                                                : nullptr;
    // An empty result means "go on and open it", which covers character devices as well as paths
    // that stat cannot reach.
    return kind == nullptr ? "" : device + " is " + kind + ", not a serial port";
}

// `line` may be filled even when an error is returned, so the status must be checked before the
// line is used.
sim::Status openLine(const std::string& device, std::unique_ptr<SerialLine>& line)
{
    // Opening a FIFO would wait for a writer; only character devices are tried.
    const std::string refused = notATerminal(device);
    if (!refused.empty()) {
        return sim::Status::error(refused);
    }
    sp_port* raw = nullptr;
    const sp_return found = sp_get_port_by_name(device.c_str(), &raw);
    if (found == SP_ERR_ARG) {
        // Not a port libserialport knows in sysfs: a pseudo-terminal, for one.
        auto terminal = std::make_unique<DeviceLine>();
        const sim::Status opened = terminal->device().open(device, kBaudRate);
        line = std::move(terminal);
        return opened;
    }
    if (found != SP_OK) {
        return sim::Status::error(portError("cannot find serial port " + device, found));
    }
    Port port;
    const sim::Status opened = openPort(raw, device, port);
    line = std::make_unique<PortLine>(std::move(port));
    return opened;
}

}  // namespace

sim::Status captureReport(const CaptureSettings& settings, ReportParser& parser, Capture& capture)
{
    std::unique_ptr<SerialLine> line;
    const sim::Status opened = openLine(settings.device, line);
    if (!opened.isOk()) {
        return opened;
    }
    if (settings.opened) {
        // Runs before the clock starts, so time spent in this callback does not count towards the
        // silence time-out.
        settings.opened();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    captureFrom(
        *line, [start] { return std::chrono::duration<double>(Clock::now() - start).count(); }, settings, parser,
        capture);
    // Silence and a closed port also end up here as ok; `capture.end` tells them apart from a
    // complete report.
    return sim::Status::ok();
}

void captureFrom(SerialLine& line, const std::function<double()>& seconds, const CaptureSettings& settings,
                 ReportParser& parser, Capture& capture)
{
    const double start = seconds();
    double lastLine = start;
    double lastProgress = start;
    size_t reportLines = 0;
    // A snapshot, refreshed when a chunk contains a line end or the port closes. The decisions
    // below use it rather than asking the parser each time.
    Report soFar = parser.report();
    const auto progress = [&](double now) {
        // Noted even without a callback, so the once-a-second check below keeps its pace.
        lastProgress = now;
        if (!settings.progress) {
            return;
        }
        CaptureProgress p;
        p.seconds = now - start;
        p.bytes = parser.bytes();
        p.noiseBytes = parser.noiseBytes();
        p.reportLines = parser.reportLines();
        p.otherLines = soFar.unreadableCount;
        p.banner = soFar.banner;
        p.stage = stageOf(soFar);
        settings.progress(p);
    };
    const auto resultText = [&] {
        return soFar.read.doneCount || soFar.read.message ? std::string() : std::string(" before the result");
    };
    char buffer[4096];
    for (;;) {
        // The 100 ms limit lets the checks below run while the line is silent. At 8N1 a byte takes
        // 10 bits, so 256000 baud brings about 2560 bytes in that time, which fits the buffer.
        const long got = line.read(buffer, sizeof buffer, 100);
        const double now = seconds();
        if (got < 0) {
            // Picks up whatever was parsed since the last line end, because resultText decides its
            // wording from this snapshot.
            soFar = parser.report();
            capture.end = CaptureEnd::PortClosed;
            capture.ending = "the port closed" + resultText();
            return;
        }
        if (got > 0) {
            const std::string_view chunk(buffer, static_cast<size_t>(got));
            parser.feed(chunk);
            if (settings.received) {
                // Gets the raw chunk, noise included. The view points into `buffer`, which the
                // next read overwrites, so a receiver that keeps the bytes must copy them.
                settings.received(chunk);
            }
            if (chunk.find('\n') != std::string_view::npos) {
                soFar = parser.report();
                // Only a growing count of report lines restarts the silence clock. With a 60 s
                // time-out and the last report line at 5 s, the capture ends at about 65 s even if
                // noise keeps arriving.
                if (parser.reportLines() != reportLines) {
                    reportLines = parser.reportLines();
                    lastLine = now;
                }
                progress(now);
                // The error capture is the report's last block.
                if (soFar.banner && soFar.errorSr1 && soFar.errorSr2) {
                    capture.end = CaptureEnd::EndOfLog;
                    capture.ending = "the report's last block arrived";
                    return;
                }
            }
        }
        // Covers stretches without a line end, since each completed line has already reset
        // lastProgress.
        if (now - lastProgress >= 1) {
            progress(now);
        }
        if (now - lastLine >= settings.timeoutSeconds) {
            const std::string timeout = std::to_string(settings.timeoutSeconds) + " s";
            capture.end = CaptureEnd::Silence;
            if (!soFar.banner) {
                capture.ending = "no banner within " + timeout +
                                 (parser.bytes() == 0 ? ": was reset pressed, and is the adapter's RX on PA9?"
                                                      : " (" + std::to_string(parser.bytes()) +
                                                            " bytes, no line of a report)");
            } else {
                capture.ending = "no line of the report for " + timeout + resultText();
            }
            return;
        }
    }
}

}  // namespace console
