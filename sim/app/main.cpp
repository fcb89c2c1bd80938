// velquarin-sim: runs a firmware image on the emulated board. stdout carries
// exactly the bytes the firmware sent on USART1 TX; one summary line goes to
// stderr. Exit status: 0 parked, 2 bad command line or image, 3 fault, 4 time limit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/board/board.h"
#include "sim/board/vcd_writer.h"

namespace {

constexpr int kExitParked = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitTimeLimit = 4;

const char* const kUsage =
    "usage: velquarin-sim [options] FIRMWARE.elf\n"
    "\n"
    "Runs FIRMWARE.elf on an emulated STM32F103C8 board with an MPU-6050 on I2C1\n"
    "(PB6/PB7). stdout receives exactly the bytes the firmware sends on USART1 TX;\n"
    "one summary line goes to stderr. The run ends when the firmware parks (a\n"
    "branch to itself in Thread mode) and its output has left the USART.\n"
    "\n"
    "options:\n"
    "  --ms N               stop after N ms of board time (default 120000)\n"
    "  --vcd FILE           write SCL, SDA, TX and LED (1 = lit) as a VCD waveform\n"
    "  --no-device          no MPU-6050 on the bus\n"
    "  --ad0                the MPU-6050's AD0 pin high: address 0x69\n"
    "  --hse-startup US     crystal start-up time in microseconds (default 500)\n"
    "  --fault NAME         inject a fault; repeatable:\n"
    "      nack-address       the device does not acknowledge its address\n"
    "      nack-data          the device does not acknowledge the register byte\n"
    "      sda-low            SDA held low from power-up (bus busy)\n"
    "      scl-stretch=MS     the device holds SCL low for MS ms after the register byte\n"
    "      arbitration        another master wins arbitration during the first address byte\n"
    "      bus-error          a misplaced START during the first byte\n"
    "      hse-dead           the crystal never starts\n"
    "  --help               show this text\n"
    "\n"
    "exit status: 0 parked, 2 bad command line or image, 3 fault, 4 time limit\n";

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

// Applies one --fault; false if the name or its argument is not understood.
bool applyFault(const std::string& fault, sim::BoardOptions& options, std::string& error)
{
    const size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const std::string argument = equals == std::string::npos ? "" : fault.substr(equals + 1);
    if (name == "scl-stretch") {
        uint64_t ms = 0;
        if (!parseNumber(argument, 600000, ms) || ms == 0) {
            error = "--fault scl-stretch=MS needs a duration of 1 to 600000 ms";
            return false;
        }
        options.deviceFaults.stretchAfterRegister = sim::fromMilliseconds(ms);
        return true;
    }
    if (equals != std::string::npos) {
        error = "--fault " + name + " takes no argument";
        return false;
    }
    if (name == "nack-address") {
        options.deviceFaults.nackAddress = true;
    } else if (name == "nack-data") {
        options.deviceFaults.nackRegister = true;
    } else if (name == "sda-low") {
        options.sdaStuckLow = true;
    } else if (name == "arbitration") {
        options.competingMaster = true;
    } else if (name == "bus-error") {
        options.misplacedStart = true;
    } else if (name == "hse-dead") {
        options.clocks.hseDead = true;
    } else {
        error = "unknown fault '" + name + "'";
        return false;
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

}  // namespace

int main(int argc, char** argv)
{
    sim::BoardOptions options;
    options.diagnostics = &std::cerr;
    uint64_t limitMs = 120000;
    std::string vcdPath;
    std::string firmware;

    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--ms") {
            const char* v = value();
            if (v == nullptr || !parseNumber(v, 1'000'000'000, limitMs) || limitMs == 0) {
                return usageError("--ms needs a number of milliseconds above 0");
            }
        } else if (arg == "--vcd") {
            const char* v = value();
            if (v == nullptr || *v == '\0') {
                return usageError("--vcd needs a file name");
            }
            vcdPath = v;
        } else if (arg == "--no-device") {
            options.device = false;
        } else if (arg == "--ad0") {
            options.deviceAd0High = true;
        } else if (arg == "--hse-startup") {
            const char* v = value();
            uint64_t us = 0;
            if (v == nullptr || !parseNumber(v, 10'000'000, us)) {
                return usageError("--hse-startup needs a time in microseconds");
            }
            options.clocks.hseStartup = sim::fromMicroseconds(us);
        } else if (arg == "--fault") {
            const char* v = value();
            std::string error;
            if (v == nullptr) {
                return usageError("--fault needs a fault name");
            }
            if (!applyFault(v, options, error)) {
                return usageError(error);
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (!firmware.empty()) {
            return usageError("only one firmware image can be run (got " + firmware + " and " + arg + ")");
        } else {
            firmware = arg;
        }
    }
    if (firmware.empty()) {
        return usageError("no firmware image given");
    }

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

    const auto started = std::chrono::steady_clock::now();
    const sim::Board::Outcome outcome = board.runToPark(sim::fromMilliseconds(limitMs));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::fwrite(board.console().data(), 1, board.console().size(), stdout);
    std::fflush(stdout);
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
