// velquarin-sim: runs a firmware image on the emulated board. stdout carries
// exactly the bytes the firmware sent on USART1 TX; one summary line goes to
// stderr. Exit status: 0 parked, 2 bad command line or image, 3 fault, 4 time limit.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/app/pty_terminal.h"
#include "sim/board/board.h"
#include "sim/board/fault_option.h"
#include "sim/board/vcd_writer.h"

namespace {

constexpr int kExitParked = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitTimeLimit = 4;

const char* const kDescription =
    "Runs FIRMWARE.elf on an emulated STM32F103C8 board with an MPU-6050 on I2C1\n"
    "(PB6/PB7). stdout receives exactly the bytes the firmware sends on USART1 TX;\n"
    "one summary line goes to stderr. The run ends when the firmware parks (a\n"
    "branch to itself in Thread mode) and its output has left the USART.\n";

const char* const kFaultHelp =
    "inject a fault; repeatable:\n"
    "  nack-address     the device does not acknowledge its address\n"
    "  nack-data        the device does not acknowledge the register byte\n"
    "  sda-low          SDA held low from power-up (bus busy)\n"
    "  scl-stretch=MS   the device holds SCL low for MS ms after the register byte\n"
    "  arbitration      another master wins arbitration during the first address byte\n"
    "  bus-error        a misplaced START during the first byte\n"
    "  hse-dead         the crystal never starts";

const char* const kExitStatusHelp = "exit status: 0 parked, 2 bad command line or image, 3 fault, 4 time limit";

int usageError(const std::string& message)
{
    std::cerr << "velquarin-sim: " << message << "\n(velquarin-sim --help lists the options)\n";
    return kExitUsage;
}

bool parseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) {
        return false;
    }
    value = std::stoull(text);
    return value <= max;
}

// An option's value that starts with '-' is another option the user meant
// (`--vcd --no-device`), never a file name or a number: refuse it.
const CLI::Validator kNotAnOption(
    [](const std::string& value) -> std::string {
        return !value.empty() && value[0] == '-' ? "the value '" + value + "' looks like an option" : "";
    },
    "", "not an option");

// A whole number of decimal digits from `min` to `max`; `what` names it in the refusal.
CLI::Validator decimalNumber(uint64_t min, uint64_t max, const std::string& what)
{
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            uint64_t value = 0;
            return parseNumber(text, max, value) && value >= min ? "" : "needs " + what;
        },
        "", "decimal number");
}

// 24 hex digits, word 2 of the unique ID first (the order RM0008 §30.2 tables it).
bool parseUniqueId(const std::string& text, std::array<uint32_t, 3>& id)
{
    if (text.size() != 24 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (size_t word = 0; word < 3; word++) {
        id[2 - word] = static_cast<uint32_t>(std::stoul(text.substr(8 * word, 8), nullptr, 16));
    }
    return true;
}

const char* endName(sim::Board::End end)
{
    switch (end) {
    case sim::Board::End::Parked: return "parked";
    case sim::Board::End::Fault: return "fault";
    case sim::Board::End::TimeLimit: return "time limit";
    case sim::Board::End::Breakpoint: return "breakpoint";
    }
    return "?";
}

// Runs to park with USART1 TX on the terminal: the bytes go out in slices
// of board time, as the firmware sends them.
sim::Board::Outcome runOnTerminal(sim::Board& board, sim::Time limit, sim::PtyTerminal& terminal,
                                  sim::Status& written)
{
    size_t sent = 0;
    for (;;) {
        const sim::Board::Outcome outcome = board.runToPark(std::min(limit, board.now() + sim::fromMilliseconds(10)));
        const std::string& console = board.console();
        written = terminal.write(std::string_view(console).substr(sent));
        sent = console.size();
        if (!written.isOk() || outcome.end != sim::Board::End::TimeLimit || board.now() >= limit) {
            return outcome;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    sim::BoardOptions options;
    options.diagnostics = &std::cerr;
    std::string vcdPath;
    std::string firmware;

    std::string limitText = "120000";
    std::string hseStartupText;
    std::string flashSizeText;
    std::string uniqueIdText;
    std::vector<std::string> faults;
    bool pty = false;
    std::string ptyWaitText;

    CLI::App app(kDescription, "velquarin-sim");
    app.footer(kExitStatusHelp);
    app.set_help_flag("-h,--help", "show this text");
    app.get_formatter()->label("OPTIONS", "options");
    // Unknown options and a second image are refused below with messages of our own.
    app.allow_extras();
    app.add_option("--ms", limitText, "stop after N ms of board time (default 120000)")
        ->type_name("N")
        ->check(kNotAnOption)
        ->check(decimalNumber(1, 1'000'000'000, "a number of milliseconds from 1 to 1000000000"));
    app.add_option("--vcd", vcdPath, "write SCL, SDA, TX and LED (1 = lit) as a VCD waveform")
        ->type_name("FILE")
        ->check(kNotAnOption)
        ->check(CLI::Validator([](const std::string& path) { return path.empty() ? "needs a file name" : ""; },
                               "", "file name"));
    app.add_flag_callback("--no-device", [&] { options.device = false; }, "no MPU-6050 on the bus");
    app.add_flag("--ad0", options.deviceAd0High, "the MPU-6050's AD0 pin high: address 0x69");
    app.add_option("--hse-startup", hseStartupText, "crystal start-up time in microseconds (default 500)")
        ->type_name("US")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 10'000'000, "a time in microseconds from 0 to 10000000"));
    app.add_option("--flash-size", flashSizeText, "the flash size the chip reports at 0x1FFFF7E0 (default 64)")
        ->type_name("KB")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 0xFFFF, "a size in KB from 0 to 65535"));
    app.add_option("--unique-id", uniqueIdText,
                   "the 96-bit unique ID at 0x1FFFF7E8, most significant digit first\n"
                   "(default 431531193037524b066eff34)")
        ->type_name("HEX")
        ->check(kNotAnOption)
        ->check(CLI::Validator(
            [](const std::string& text) {
                std::array<uint32_t, 3> id{};
                return parseUniqueId(text, id) ? "" : "needs 24 hex digits (96 bits)";
            },
            "", "24 hex digits"));
    app.add_flag("--pty", pty,
                 "USART1 TX to a pseudo-terminal (its path goes to stderr) for picocom or\n"
                 "velquarin-console --port; the run waits for a reader and ends once it has closed");
    app.add_option("--pty-wait", ptyWaitText, "with --pty: wait at most S seconds for the reader (0: do not wait)")
        ->type_name("S")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 86400, "a number of seconds from 0 to 86400"));
    app.add_option("--fault", faults, kFaultHelp)->type_name("NAME")->allow_extra_args(false)->check(kNotAnOption);
    app.add_option("FIRMWARE.elf", firmware, "the firmware image (an ARM ELF file)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitParked;
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }
    for (const std::string& extra : app.remaining()) {
        if (!extra.empty() && extra[0] == '-') {
            return usageError("unknown option " + extra);
        }
        return usageError("only one firmware image can be run (got " + firmware + " and " + extra + ")");
    }
    if (firmware.empty()) {
        return usageError("no firmware image given");
    }
    // The numbers were checked in range by their validators.
    const uint64_t limitMs = std::stoull(limitText);
    if (!hseStartupText.empty()) {
        options.clocks.hseStartup = sim::fromMicroseconds(std::stoull(hseStartupText));
    }
    if (!flashSizeText.empty()) {
        options.flashSizeKb = static_cast<uint16_t>(std::stoul(flashSizeText));
    }
    if (!uniqueIdText.empty()) {
        parseUniqueId(uniqueIdText, options.uniqueId);
    }
    for (const std::string& fault : faults) {
        const sim::Status applied = sim::applyFault(fault, options);
        if (!applied.isOk()) {
            return usageError(applied.message());
        }
    }
    if (!ptyWaitText.empty() && !pty) {
        return usageError("--pty-wait needs --pty");
    }
    const std::optional<unsigned> ptyWait =
        ptyWaitText.empty() ? std::nullopt : std::optional<unsigned>(std::stoul(ptyWaitText));

    std::ofstream vcd;
    if (!vcdPath.empty()) {
        vcd.open(vcdPath, std::ios::binary);
        if (!vcd) {
            return usageError("cannot write " + vcdPath);
        }
    }

    sim::Board board(options);
    const sim::Status loaded = board.load(firmware);
    if (!loaded.isOk()) {
        std::cerr << "velquarin-sim: " << loaded.message() << '\n';
        return kExitUsage;
    }

    sim::PtyTerminal terminal;
    if (pty) {
        const sim::Status opened = terminal.open();
        if (!opened.isOk()) {
            std::cerr << "velquarin-sim: " << opened.message() << '\n';
            return kExitUsage;
        }
        std::cerr << "velquarin-sim: USART1 TX on " << terminal.path() << '\n' << std::flush;
        if (ptyWait != 0u && !terminal.waitForReader(ptyWait)) {
            std::cerr << "velquarin-sim: no reader opened " << terminal.path() << " within " << *ptyWait << " s\n";
            return kExitUsage;
        }
    }

    const auto started = std::chrono::steady_clock::now();
    sim::Status written = sim::Status::ok();
    const sim::Board::Outcome outcome = pty ? runOnTerminal(board, sim::fromMilliseconds(limitMs), terminal, written)
                                            : board.runToPark(sim::fromMilliseconds(limitMs));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (pty) {
        if (!written.isOk()) {
            std::cerr << "velquarin-sim: " << written.message() << '\n';
            return kExitFault;
        }
        terminal.waitForReaderToClose();
    } else {
        std::fwrite(board.console().data(), 1, board.console().size(), stdout);
        std::fflush(stdout);
    }
    if (vcd) {
        sim::writeVcd(vcd, board.signals(), board.now());
    }

    const double boardSeconds = sim::toSeconds(board.now());
    std::fprintf(stderr,
                 "velquarin-sim: %s after %.6f s board time, %llu instructions, %.3f s wall (%.1fx real time), "
                 "LED %s%s%s\n",
                 endName(outcome.end), boardSeconds, static_cast<unsigned long long>(board.instructions()), wall,
                 wall > 0 ? boardSeconds / wall : 0.0, board.ledLit() ? "lit" : "off",
                 outcome.message.empty() ? "" : ": ", outcome.message.c_str());
    switch (outcome.end) {
    case sim::Board::End::Parked: return kExitParked;
    case sim::Board::End::TimeLimit: return kExitTimeLimit;
    default: return kExitFault;
    }
}
