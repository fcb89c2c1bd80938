#include "tools/console/serial_capture.h"

#include <chrono>
#include <memory>

#include <libserialport.h>

#include "tools/console/terminal_device.h"

namespace console {
namespace {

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

// Where the bytes come from: a port through libserialport, or a terminal
// device it cannot describe.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Bytes read within `timeoutMs` (0 if none), or -1 once the line has gone.
    virtual long read(char* buffer, size_t size, int timeoutMs) = 0;
};

struct PortCloser {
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
        const int got = sp_blocking_read(port_.get(), buffer, size, static_cast<unsigned>(timeoutMs));
        return got < 0 ? -1 : got;
    }

private:
    Port port_;
};

class DeviceLine : public SerialLine {
public:
    TerminalDevice& device() { return device_; }
    long read(char* buffer, size_t size, int timeoutMs) override { return device_.read(buffer, size, timeoutMs); }

private:
    TerminalDevice device_;
};

sim::Status openPort(sp_port* raw, const std::string& device, Port& port)
{
    sp_return result = sp_open(raw, SP_MODE_READ);
    if (result != SP_OK) {
        sp_free_port(raw);
        return sim::Status::error(portError("cannot open " + device, result));
    }
    port.reset(raw);
    sp_port_config* config = nullptr;
    if (sp_new_config(&config) != SP_OK) {
        return sim::Status::error("cannot set up " + device + ": out of memory");
    }
    const std::unique_ptr<sp_port_config, decltype(&sp_free_config)> owned(config, &sp_free_config);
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

sim::Status openLine(const std::string& device, std::unique_ptr<SerialLine>& line)
{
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

sim::Status captureReport(const CaptureSettings& settings, Capture& capture)
{
    std::unique_ptr<SerialLine> line;
    const sim::Status opened = openLine(settings.device, line);
    if (!opened.isOk()) {
        return opened;
    }
    if (settings.opened) {
        settings.opened();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point bannerAt{};
    bool bannerSeen = false;
    char buffer[4096];
    for (;;) {
        const long got = line->read(buffer, sizeof buffer, 100);
        if (got < 0) {
            capture.ending = "the port closed";
            return sim::Status::ok();
        }
        if (got > 0) {
            const std::string_view chunk(buffer, static_cast<size_t>(got));
            capture.bytes.append(chunk);
            if (settings.received) {
                settings.received(chunk);
            }
            if (chunk.find('\n') != std::string_view::npos) {
                const Report soFar = parseReport(capture.bytes);
                if (settings.progress) {
                    settings.progress(soFar);
                }
                if (soFar.banner && !bannerSeen) {
                    bannerSeen = true;
                    bannerAt = Clock::now();
                }
                // The error capture is the report's last block.
                if (soFar.banner && soFar.errorSr1 && soFar.errorSr2) {
                    capture.ending = "the report's last block arrived";
                    return sim::Status::ok();
                }
            }
        }
        const Clock::time_point now = Clock::now();
        if (!bannerSeen && now - start > std::chrono::seconds(settings.bannerTimeoutSeconds)) {
            capture.ending = "no banner within " + std::to_string(settings.bannerTimeoutSeconds) +
                             " s: was reset pressed, and is the adapter's RX on PA9?";
            return sim::Status::ok();
        }
        if (bannerSeen && now - bannerAt > std::chrono::seconds(settings.reportTimeoutSeconds)) {
            capture.ending = "the report did not end within " + std::to_string(settings.reportTimeoutSeconds) +
                             " s of the banner";
            return sim::Status::ok();
        }
    }
}

}  // namespace console
