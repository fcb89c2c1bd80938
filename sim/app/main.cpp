// velquarin-sim: runs a firmware image on the emulated board. stdout carries
// exactly the bytes the firmware sent on USART1 TX; one summary line goes to
// stderr. Exit status: 0 parked, 1 an output could not be written, 2 bad
// command line or image, 3 fault, 4 time limit, 5 ended by the debugger.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/app/run_record.h"
#include "sim/app/pty_terminal.h"
#include "sim/board/board.h"
#include "sim/board/fault_option.h"
#include "sim/board/pin_option.h"
#include "sim/board/vcd_writer.h"
#include "sim/chaos/chaos_schedule.h"
#include "sim/gdb/gdb_server.h"

namespace {

constexpr int kExitParked = 0;
constexpr int kExitOutputLost = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitTimeLimit = 4;
constexpr int kExitEndedByDebugger = 5;

const char* const kDescription =
    "Runs FIRMWARE.elf on an emulated STM32F103C8 board with an MPU-6050 on I2C1\n"
    "(PB6/PB7). stdout receives exactly the bytes the firmware sends on USART1 TX;\n"
    "one summary line goes to stderr. The run ends when the firmware parks (in\n"
    "Thread mode, a branch to itself or asleep), its output has left the USART\n"
    "and no enabled interrupt can come, or the board has stayed quiet since.\n";

const char* const kExitStatusHelp =
    "exit status: 0 parked, 1 an output could not be written, 2 bad command line or\n"
    "image, 3 fault, 4 time limit, 5 ended by the debugger (kill, or a detach with\n"
    "--exit-on-detach)";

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

// Why `path` must not receive an output, or "" if it may: it names the
// image (under any name), a directory, or a file that cannot be written.
sim::Status refuseAsOutput(const std::string& path, const std::string& image)
{
    struct stat output;
    struct stat input;
    if (::stat(path.c_str(), &output) != 0) {
        return sim::Status::ok();  // a new file: opening it tells whether it can be written
    }
    if (S_ISDIR(output.st_mode)) {
        return sim::Status::error(path + " is a directory");
    }
    if (::stat(image.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
        return sim::Status::error(path + " is the firmware image");
    }
    return sim::Status::ok();
}

const char* endName(sim::Board::End end)
{
    switch (end) {
    case sim::Board::End::Parked: return "parked";
    case sim::Board::End::Fault: return "fault";
    case sim::Board::End::TimeLimit: return "time limit";
    case sim::Board::End::Breakpoint: return "breakpoint";
    case sim::Board::End::Watchpoint: return "watchpoint";
    case sim::Board::End::Stepped: return "stepped";
    }
    return "?";
}

// Runs to park with USART1 TX passed on in slices of board time, as the
// firmware sends it (to a terminal, whose reader is waiting).
sim::Board::Outcome runInSlices(sim::Board& board, sim::Time limit, const std::function<void()>& passConsoleOn,
                                const sim::Status& written)
{
    for (;;) {
        const sim::Board::Outcome outcome = board.runToPark(std::min(limit, board.now() + sim::fromMilliseconds(10)));
        passConsoleOn();
        if (!written.isOk() || outcome.end != sim::Board::End::TimeLimit || board.now() >= limit) {
            return outcome;
        }
    }
}

std::optional<unsigned> comparators(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<unsigned>(std::stoul(text));
}

}  // namespace

int main(int argc, char** argv)
{
    // The engines ask for their translation buffers on transparent huge
    // pages. A run writes a few hundred KB of code there, yet the first write
    // would take a whole 2 MB page, and the kernel may spend milliseconds
    // compacting memory to find one. Where it cannot be turned off, it stays.
    (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    sim::BoardOptions options;
    options.diagnostics = &std::cerr;
    std::string vcdPath;
    std::string firmware;

    std::string limitText;
    std::string parkQuietText;
    std::string hseStartupText;
    std::string flashSizeText;
    std::string uniqueIdText;
    std::vector<std::string> faults;
    std::vector<std::string> pinSchedules;
    std::vector<std::string> pinVoltages;
    std::string chaosText;
    std::string recordPath;
    std::string gdbPortText;
    std::string gdbHost = "127.0.0.1";
    bool exitOnDetach = false;
    std::string hwBreakpointsText;
    std::string hwWatchpointsText;
    bool pty = false;
    std::string ptyWaitText;

    CLI::App app(kDescription, "velquarin-sim");
    app.footer(kExitStatusHelp);
    app.set_help_flag("-h,--help", "show this text");
    app.get_formatter()->label("OPTIONS", "options");
    // Unknown options and a second image are refused below with messages of our own.
    app.allow_extras();
    app.add_option("--ms", limitText,
                   "stop after N ms of board time (default 120000; with --chaos, enough\n"
                   "for a healthy run and the read's whole budget)")
        ->type_name("N")
        ->check(kNotAnOption)
        ->check(decimalNumber(1, 1'000'000'000, "a number of milliseconds from 1 to 1000000000"));
    app.add_option("--park-quiet", parkQuietText,
                   "when the firmware parks with interrupts that can still come, end the\n"
                   "run once no pin, USART frame or bus line has changed for MS ms of\n"
                   "board time (default 1000; 0 runs on to the time limit)")
        ->type_name("MS")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 1'000'000'000, "a number of milliseconds from 0 to 1000000000"));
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
    app.add_option("--fault", faults, sim::faultHelp())->type_name("NAME")->allow_extra_args(false)->check(kNotAnOption);
    app.add_option("--pin", pinSchedules,
                   "a circuit outside sets input pin PIN: LEVEL (0 or 1) from MS ms of\n"
                   "board time on, for each change (repeatable; e.g. PA0=1@5,0@7.5)")
        ->type_name("PIN=LEVEL@MS[,LEVEL@MS...]")
        ->allow_extra_args(false)
        ->check(kNotAnOption)
        ->check(CLI::Validator(
            [](const std::string& text) {
                const auto parsed = sim::parsePinSchedule(text);
                return parsed.isOk() ? std::string() : parsed.message();
            },
            "", "pin schedule"));
    app.add_option("--adc", pinVoltages,
                   "a circuit outside holds analog input PIN (PA0..PA7, PB0, PB1) at\n"
                   "VOLTS, 0 to 3.3, for ADC1 to convert (repeatable; e.g. PA0=1.65)")
        ->type_name("PIN=VOLTS")
        ->allow_extra_args(false)
        ->check(kNotAnOption)
        ->check(CLI::Validator(
            [](const std::string& text) {
                const auto parsed = sim::parsePinVoltage(text);
                return parsed.isOk() ? std::string() : parsed.message();
            },
            "", "pin voltage"));
    app.add_option("--chaos", chaosText,
                   "misbehave on the bus as the seed's schedule says; the schedule\n"
                   "is printed on stderr before the run")
        ->type_name("SEED")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, UINT32_MAX, "a seed from 0 to 4294967295"));
    app.add_option("--record", recordPath,
                   "write how the run ended, the console bytes' times, the bus\n"
                   "transactions and the interrupts seen as one JSON object")
        ->type_name("FILE")
        ->check(kNotAnOption)
        ->check(CLI::Validator([](const std::string& path) { return path.empty() ? "needs a file name" : ""; },
                               "", "file name"));
    app.add_option("--gdb", gdbPortText,
                   "wait halted at reset for a debugger (GDB remote protocol)\n"
                   "on TCP port PORT (0: a free one, named on stderr); without\n"
                   "an image the flash stays blank until the debugger loads one")
        ->type_name("PORT")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 65535, "a TCP port from 0 to 65535"));
    auto* hostOption =
        app.add_option("--gdb-host", gdbHost,
                       "listen on ADDRESS instead of 127.0.0.1. WARNING: any other\n"
                       "address exposes the board to the network, and a debugger\n"
                       "can read and write all of its memory")
            ->type_name("ADDRESS")
            ->check(kNotAnOption)
            ->needs("--gdb");
    app.add_flag("--exit-on-detach", exitOnDetach,
                 "end the run when the debugger detaches or goes away\n"
                 "(otherwise the board runs on to the end of the run)")
        ->needs("--gdb");
    app.add_option("--hw-breakpoints", hwBreakpointsText,
                   "with --gdb: at most N breakpoints in flash at a time, as the\n"
                   "FPB's comparators allow (the Cortex-M3 has 6; default: any number)")
        ->type_name("N")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 1000, "a number of comparators from 0 to 1000"))
        ->needs("--gdb");
    app.add_option("--hw-watchpoints", hwWatchpointsText,
                   "with --gdb: at most N watchpoints at a time, each an aligned range\n"
                   "of a power-of-two size, as the DWT allows (the Cortex-M3 has 4;\n"
                   "default: any number, of any range)")
        ->type_name("N")
        ->check(kNotAnOption)
        ->check(decimalNumber(0, 1000, "a number of comparators from 0 to 1000"))
        ->needs("--gdb");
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
    // Checked as a decimal number in range by its validator.
    const bool debugging = !gdbPortText.empty();
    if (firmware.empty() && !debugging) {
        return usageError("no firmware image given");
    }
    if (hostOption->count() > 0 && gdbHost.empty()) {
        return usageError("--gdb-host needs an address");
    }
    // The numbers were checked in range by their validators.
    sim::Time limit = sim::fromMilliseconds(limitText.empty() ? 120000 : std::stoull(limitText));
    std::optional<sim::ChaosSchedule> chaos;
    if (!chaosText.empty()) {
        chaos = sim::ChaosSchedule::generate(std::stoull(chaosText));
        chaos->configure(options);
        limit = limitText.empty() ? chaos->boardTimeLimit() : limit;
    }
    if (!parkQuietText.empty()) {
        options.parkQuiet = sim::fromMilliseconds(std::stoull(parkQuietText));
    }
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

    // Only the command reads the pin changes, and it streams them: none are kept.
    options.keptPinChanges = 0;
    // Never destroyed: the process ends soon after the run, and tearing the
    // CPU engine and the models down would only cost time at exit. A static
    // holds it, so the leak checker sees it as still in use.
    static sim::Board* const kept = new sim::Board(options);
    sim::Board& board = *kept;
    if (!firmware.empty()) {
        const sim::Status loaded = board.load(firmware);
        if (!loaded.isOk()) {
            std::cerr << "velquarin-sim: " << loaded.message() << '\n';
            return kExitUsage;
        }
    }
    for (const std::string& text : pinSchedules) {
        const sim::Status scheduled = board.schedulePinLevels(sim::parsePinSchedule(text).value());
        if (!scheduled.isOk()) {
            return usageError("--pin " + text + ": " + scheduled.message());
        }
    }
    for (const std::string& text : pinVoltages) {
        const sim::PinVoltage voltage = sim::parsePinVoltage(text).value();
        const sim::Status held = board.setPinVoltage(voltage.pin, voltage.volts);
        if (!held.isOk()) {
            return usageError("--adc " + text + ": " + held.message());
        }
    }
    std::optional<sim::ChaosRig> rig;
    if (chaos) {
        chaos->print(std::cerr);
        rig.emplace(board, *chaos);
    }
    const sim::RunRecord record(board);

    // The waveform file is opened only now that the image is accepted, and
    // never over the image itself.
    std::ofstream vcd;
    std::optional<sim::VcdWriter> waveform;
    if (!vcdPath.empty()) {
        const sim::Status refused = refuseAsOutput(vcdPath, firmware);
        if (!refused.isOk()) {
            return usageError("--vcd: " + refused.message());
        }
        vcd.open(vcdPath, std::ios::binary | std::ios::trunc);
        if (!vcd) {
            return usageError("--vcd: cannot write " + vcdPath + ": " + std::strerror(errno));
        }
        waveform.emplace(board.signals());
        if (!waveform->status().isOk()) {
            std::cerr << "velquarin-sim: --vcd: " << waveform->status().message() << '\n';
            return kExitOutputLost;
        }
        board.onSignalChange([&waveform](const sim::SignalTrace::Change& change) { waveform->change(change); });
    }
    std::ofstream recordFile;
    if (!recordPath.empty()) {
        recordFile.open(recordPath, std::ios::binary);
        if (!recordFile) {
            return usageError("cannot write " + recordPath);
        }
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
    // Console bytes leave as they come while a debugger drives the board.
    // The first output that could not be written; the run goes on to its end.
    sim::Status written = sim::Status::ok();
    const auto lost = [&written](const std::string& what) {
        if (written.isOk()) {
            written = sim::Status::error("cannot write " + what + ": " + std::strerror(errno));
        }
    };
    size_t consoleWritten = 0;
    const auto passConsoleOn = [&board, &consoleWritten, &lost, &terminal, &written, pty] {
        const std::string& console = board.console();
        if (console.size() == consoleWritten) {
            return;
        }
        if (pty) {
            const sim::Status sent = terminal.write(std::string_view(console).substr(consoleWritten));
            if (written.isOk() && !sent.isOk()) {
                written = sent;
            }
        } else {
            const size_t size = console.size() - consoleWritten;
            if (std::fwrite(console.data() + consoleWritten, 1, size, stdout) != size || std::fflush(stdout) != 0) {
                lost("the console to stdout");
            }
        }
        consoleWritten = console.size();
    };

    // How the board's run ended; none when the debugger ended it.
    std::optional<sim::Board::Outcome> outcome;
    std::string endedByDebugger;
    if (debugging) {
        sim::gdb::ServerOptions serverOptions;
        serverOptions.host = gdbHost;
        serverOptions.port = static_cast<uint16_t>(std::stoul(gdbPortText));
        serverOptions.runLength = limit;
        serverOptions.exitOnDetach = exitOnDetach;
        serverOptions.limits = {comparators(hwBreakpointsText), comparators(hwWatchpointsText)};
        serverOptions.progress = passConsoleOn;
        serverOptions.faultNames = sim::injectableFaultNames();
        serverOptions.injectFault = [&board](const std::string& name) { return board.injectFault(name); };
        serverOptions.log = &std::cerr;
        sim::gdb::Server server(board, serverOptions);
        const sim::Status listening = server.listen();
        if (!listening.isOk()) {
            std::cerr << "velquarin-sim: " << listening.message() << '\n';
            return kExitUsage;
        }
        std::fprintf(stderr, "velquarin-sim: GDB server listening on %s port %u, the board halted at reset\n",
                     gdbHost.c_str(), server.port());
        const sim::gdb::Server::Ending ending = server.run();
        outcome = ending.outcome;
        endedByDebugger = ending.byDebugger;
    } else {
        outcome = pty ? runInSlices(board, limit, passConsoleOn, written) : board.runToPark(limit);
    }
    // Where the run ended: for a park, the moment the board went quiet.
    const sim::Time endTime = outcome ? outcome->time : board.now();
    const uint64_t endInstructions = outcome ? outcome->instructions : board.instructions();
    const uint64_t endCycles = outcome ? outcome->cycles : board.cycles();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    passConsoleOn();
    if (pty && written.isOk()) {
        terminal.waitForReaderToClose();
    }
    if (waveform) {
        waveform->finish(vcd, endTime);
        vcd.close();
        if (vcd.fail()) {
            lost("the waveform to " + vcdPath);
        }
    }
    const std::string end = outcome ? endName(outcome->end) : "debugger";
    const std::string message = outcome ? outcome->message : endedByDebugger;
    if (recordFile.is_open()) {
        record.write(recordFile, end, message, endTime, endInstructions, endCycles);
        recordFile.close();
        if (recordFile.fail()) {
            lost("the record to " + recordPath);
        }
    }

    const double boardSeconds = sim::toSeconds(endTime);
    std::fprintf(stderr,
                 "velquarin-sim: %s after %.6f s board time, %llu instructions, %llu cycles, %.3f s wall (%.1fx real time), "
                 "LED %s%s%s\n",
                 outcome ? end.c_str() : "ended by the debugger", boardSeconds,
                 static_cast<unsigned long long>(endInstructions), static_cast<unsigned long long>(endCycles), wall, wall > 0 ? boardSeconds / wall : 0.0,
                 board.ledLit() ? "lit" : "off", outcome && !message.empty() ? ": " : "",
                 outcome ? message.c_str() : "");
    if (!written.isOk()) {
        std::fprintf(stderr, "velquarin-sim: %s\n", written.message().c_str());
        return kExitOutputLost;
    }
    if (!outcome) {
        return kExitEndedByDebugger;
    }
    switch (outcome->end) {
    case sim::Board::End::Parked: return kExitParked;
    case sim::Board::End::TimeLimit: return kExitTimeLimit;
    default: return kExitFault;
    }
}
