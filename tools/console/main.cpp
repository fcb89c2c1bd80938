// velquarin-console: reads a Velquarin report from a board's serial port, a
// saved log or the emulated board, says in words what every entry means, and
// diagnoses it against the emulator's healthy board and every fault.
// Exit status: 0 complete report, 1 partial report, 2 bad command line or a
// source/image/output that cannot be used, 3 unreadable report.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/console/conditions.h"
#include "tools/console/diagnosis.h"
#include "tools/console/output.h"
#include "tools/console/report.h"
#include "tools/console/serial_capture.h"

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitPartial = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;

const char* const kDescription =
    "Reads a Velquarin report (from a board's serial port, a saved log or the emulated board),\n"
    "names every flag and branch, and diagnoses it by running the same image on the emulator\n"
    "under the healthy board and every fault it offers.";
const char* const kFooter =
    "exit status: 0 complete report, 1 partial report, 2 bad command line or unusable source,\n"
    "image or output, 3 unreadable report";

int failure(const std::string& message)
{
    std::cerr << "velquarin-console: " << message << '\n';
    return kExitUsage;
}

// Progress while a port delivers the report: one line that updates on a
// terminal, a line per stage otherwise.
class Progress {
public:
    explicit Progress(bool terminal) : terminal_(terminal) {}
    void show(const console::Report& soFar)
    {
        const std::string stage = console::stageOf(soFar);
        if (terminal_) {
            std::fprintf(stderr, "\r\033[K  %s, %zu lines", stage.c_str(), soFar.lines);
        } else if (stage != last_) {
            std::fprintf(stderr, "  %s (%zu lines)\n", stage.c_str(), soFar.lines);
        }
        last_ = stage;
    }
    void end()
    {
        if (terminal_ && !last_.empty()) {
            std::fputc('\n', stderr);
        }
    }

private:
    bool terminal_;
    std::string last_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string port;
    std::string logFile;
    bool sim = false;
    std::vector<std::string> faults;
    bool noDevice = false;
    bool ad0 = false;
    std::string hseStartup;
    std::string elf = VELQUARIN_FIRMWARE;
    std::string savePath;
    bool json = false;
    bool noDiagnosis = false;
    bool timing = false;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    unsigned bannerTimeout = 60;

    CLI::App app(kDescription, "velquarin-console");
    app.footer(kFooter);
    auto* sources = app.add_option_group("source", "where the report comes from (one of)");
    sources->add_option("--port", port, "a serial port (USB-serial adapter on PA9, or velquarin-sim --pty)")
        ->type_name("DEV");
    sources->add_option("--file", logFile, "a saved log; - reads stdin")->type_name("LOG");
    auto* simFlag = sources->add_flag("--sim", sim, "run the image on the emulated board, in-process");
    sources->require_option(1);
    app.add_option("--fault", faults, "with --sim: inject an emulator fault (as velquarin-sim --fault); repeatable")
        ->type_name("NAME")
        ->needs(simFlag);
    app.add_flag("--no-device", noDevice, "with --sim: no MPU-6050 on the bus")->needs(simFlag);
    app.add_flag("--ad0", ad0, "with --sim: the MPU-6050 at 0x69")->needs(simFlag);
    app.add_option("--hse-startup", hseStartup, "with --sim: crystal start-up time in microseconds")
        ->type_name("US")
        ->needs(simFlag);
    app.add_option("--elf", elf, "the image for --sim and the diagnosis (default: the built one)")
        ->type_name("FILE");
    app.add_option("--save", savePath, "keep the raw bytes exactly as received")->type_name("FILE");
    app.add_flag("--json", json, "print one JSON document instead of text");
    app.add_flag("--no-diagnosis", noDiagnosis, "decode only; run no model");
    app.add_option("--threads", threads, "threads for the model runs (default: one per core)")
        ->check(CLI::Range(1u, 64u));
    app.add_option("--timeout", bannerTimeout, "with --port: seconds to wait for the banner (default 60)")
        ->check(CLI::Range(1u, 86400u));
    app.add_flag("--timing", timing, "print the decode and diagnosis times on stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitComplete;
    } catch (const CLI::ParseError& error) {
        std::cerr << "velquarin-console: " << error.what() << "\n(velquarin-console --help lists the options)\n";
        return kExitUsage;
    }

    std::ofstream save;
    const auto openSave = [&]() -> bool {
        if (savePath.empty()) {
            return true;
        }
        save.open(savePath, std::ios::binary);
        return static_cast<bool>(save);
    };

    std::string bytes;
    std::string source;
    if (sim) {
        std::vector<std::string> emulator;
        for (const std::string& fault : faults) {
            emulator.insert(emulator.end(), {"--fault", fault});
        }
        if (noDevice) {
            emulator.emplace_back("--no-device");
        }
        if (ad0) {
            emulator.emplace_back("--ad0");
        }
        if (!hseStartup.empty()) {
            emulator.insert(emulator.end(), {"--hse-startup", hseStartup});
        }
        sim::BoardOptions options;
        const sim::Status accepted = console::boardOptionsFrom(emulator, options);
        if (!accepted.isOk()) {
            return failure(accepted.message());
        }
        const sim::Status ran = console::runImage(elf, options, bytes);
        if (!ran.isOk()) {
            return failure(ran.message());
        }
        source = "sim";
        for (const std::string& option : emulator) {
            source += " " + option;
        }
        if (!openSave()) {
            return failure("cannot write " + savePath);
        }
        save.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else if (!logFile.empty()) {
        if (logFile == "-") {
            bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(logFile, std::ios::binary);
            if (!in) {
                return failure("cannot read " + logFile);
            }
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        source = "file " + logFile;
        if (!openSave()) {
            return failure("cannot write " + savePath);
        }
        save.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
        const bool terminal = isatty(STDERR_FILENO) != 0;
        Progress progress(terminal);
        bool saveFailed = false;
        console::CaptureSettings settings;
        settings.device = port;
        settings.bannerTimeoutSeconds = bannerTimeout;
        settings.opened = [&] {
            saveFailed = !openSave();
            std::fprintf(stderr, "velquarin-console: %s at 256000 baud 8N1: waiting for the banner - press reset on "
                                 "the board\n", port.c_str());
        };
        settings.received = [&](std::string_view chunk) {
            if (save.is_open()) {
                save.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                save.flush();
            }
        };
        settings.progress = [&](const console::Report& soFar) { progress.show(soFar); };
        console::Capture capture;
        const sim::Status captured = console::captureReport(settings, capture);
        progress.end();
        if (!captured.isOk()) {
            return failure(captured.message());
        }
        if (saveFailed) {
            return failure("cannot write " + savePath);
        }
        std::fprintf(stderr, "velquarin-console: %s\n", capture.ending.c_str());
        bytes = std::move(capture.bytes);
        source = "port " + port;
    }
    if (save.is_open()) {
        save.close();
        if (!save) {
            return failure("cannot write " + savePath);
        }
    }

    const auto started = std::chrono::steady_clock::now();
    const console::Report report = console::parseReport(bytes);
    const auto decoded = std::chrono::steady_clock::now();

    std::vector<console::ModelRun> models;
    std::optional<console::Diagnosis> diagnosis;
    if (!noDiagnosis) {
        const sim::Status ran = console::runModels(elf, threads, models);
        if (!ran.isOk()) {
            return failure(ran.message());
        }
        diagnosis = console::diagnose(report, models);
    }
    const auto diagnosed = std::chrono::steady_clock::now();
    if (timing) {
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::fprintf(stderr, "velquarin-console: decode %.3f ms, diagnosis %.1f ms (%zu model runs, %u threads)\n",
                     ms(decoded - started), ms(diagnosed - decoded), models.size(), threads);
    }

    const console::Diagnosis* shown = diagnosis ? &*diagnosis : nullptr;
    if (json) {
        std::cout << console::jsonReport(source, report, shown).dump(2) << '\n';
    } else {
        const bool colour = isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
        std::cout << console::textReport(report, shown, colour);
    }
    std::cout.flush();
    if (!std::cout) {
        return failure("cannot write the output");
    }
    switch (report.completeness) {
    case console::Completeness::Complete: return kExitComplete;
    case console::Completeness::Partial: return kExitPartial;
    case console::Completeness::Unreadable: break;
    }
    return kExitUnreadable;
}
