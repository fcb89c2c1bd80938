// velquarin-console: reads a Velquarin report from a board's serial port, a
// saved log or the emulated board, says in words what every entry means, and
// diagnoses it against the emulator's healthy board and every fault.
// Exit status: 0 complete report, 1 partial report, 2 bad command line or a
// source/image/output that cannot be used, 3 unreadable report.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
// terminal; otherwise a line per stage, per ten seconds of waiting for the
// banner, and once for the baud-rate hint.
class Progress {
public:
    explicit Progress(bool terminal) : terminal_(terminal) {}
    void show(const console::CaptureProgress& p)
    {
        std::string text;
        char line[160];
        if (!p.banner) {
            std::snprintf(line, sizeof line, "waiting for the banner: %.0f s, %zu bytes", p.seconds, p.bytes);
            text = line;
            if (p.otherLines > 0) {
                text += ", " + std::to_string(p.otherLines) + " lines of no report";
            }
            if (p.looksLikeWrongBaudRate()) {
                text += ", " + std::to_string(p.noiseBytes) + " of them noise";
            }
        } else {
            text = p.stage + ", " + std::to_string(p.reportLines) + " lines";
        }
        const bool hint = p.looksLikeWrongBaudRate() && !hinted_;
        if (terminal_) {
            std::fprintf(stderr, "\r\033[K  %s", text.c_str());
            if (hint) {
                std::fprintf(stderr, "\n  %s\n", kBaudHint);
            }
        } else {
            const unsigned decade = static_cast<unsigned>(p.seconds / 10);
            if (p.stage != lastStage_ || (!p.banner && decade != lastDecade_)) {
                std::fprintf(stderr, "  %s\n", text.c_str());
            }
            if (hint) {
                std::fprintf(stderr, "  %s\n", kBaudHint);
            }
            lastDecade_ = decade;
        }
        hinted_ = hinted_ || hint;
        lastStage_ = p.stage;
        shown_ = true;
    }
    void end()
    {
        if (terminal_ && shown_) {
            std::fputc('\n', stderr);
        }
    }

private:
    static constexpr const char* kBaudHint =
        "the bytes read as line noise: a wrong baud rate? The board sends at 256000 baud 8N1";
    bool terminal_;
    bool shown_ = false;
    bool hinted_ = false;
    std::string lastStage_;
    unsigned lastDecade_ = 0;
};

// Feeds a stream to the parser (and to --save) in pieces, so memory stays
// bounded however long it is.
bool readStream(std::istream& in, console::ReportParser& parser, std::ofstream& save)
{
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            break;
        }
        parser.feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (save.is_open()) {
            save.write(buffer.data(), got);
        }
    }
    return in.eof();
}

// Why a path cannot be read as a log, or "" when it can be tried.
std::string refusedLog(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "cannot read " + path + ": it is a directory";
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO or a device could keep the console waiting for good.
        return "cannot read " + path + ": not a regular file (a pipe goes to --file -, a port to --port)";
    }
    return "";
}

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
    unsigned timeout = 60;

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
    app.add_option("--timeout", timeout,
                   "with --port: seconds without a line of the report (before the banner as after it) that end "
                   "the capture (default 60)")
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
    // The log is read as it is saved: a --save naming the log would empty it first.
    if (!logFile.empty() && !savePath.empty()) {
        struct stat log{};
        struct stat saved{};
        const bool logKnown = logFile == "-" ? ::fstat(STDIN_FILENO, &log) == 0 : ::stat(logFile.c_str(), &log) == 0;
        if (logKnown && ::stat(savePath.c_str(), &saved) == 0 && log.st_dev == saved.st_dev &&
            log.st_ino == saved.st_ino) {
            return failure("--save " + savePath + " is the log being read");
        }
    }

    console::ReportParser parser;
    console::CaptureEnd end = console::CaptureEnd::EndOfLog;
    std::string source;
    // --timing's decode: reading and parsing a log; for the emulated board
    // and a port, what is left once the bytes are in (parsing goes along).
    auto started = std::chrono::steady_clock::now();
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
        std::string bytes;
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
        started = std::chrono::steady_clock::now();
        parser.feed(bytes);
    } else if (!logFile.empty()) {
        source = "file " + logFile;
        if (logFile == "-") {
            if (!openSave()) {
                return failure("cannot write " + savePath);
            }
            readStream(std::cin, parser, save);
        } else {
            const std::string refused = refusedLog(logFile);
            if (!refused.empty()) {
                return failure(refused);
            }
            std::ifstream in(logFile, std::ios::binary);
            if (!in) {
                return failure("cannot read " + logFile);
            }
            if (!openSave()) {
                return failure("cannot write " + savePath);
            }
            if (!readStream(in, parser, save)) {
                return failure("cannot read " + logFile + ": " + std::strerror(errno));
            }
        }
    } else {
        const bool terminal = isatty(STDERR_FILENO) != 0;
        Progress progress(terminal);
        bool saveFailed = false;
        console::CaptureSettings settings;
        settings.device = port;
        settings.timeoutSeconds = timeout;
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
        settings.progress = [&](const console::CaptureProgress& p) { progress.show(p); };
        console::Capture capture;
        const sim::Status captured = console::captureReport(settings, parser, capture);
        progress.end();
        if (!captured.isOk()) {
            return failure(captured.message());
        }
        if (saveFailed) {
            return failure("cannot write " + savePath);
        }
        std::fprintf(stderr, "velquarin-console: %s\n", capture.ending.c_str());
        end = capture.end;
        source = "port " + port;
        started = std::chrono::steady_clock::now();
    }
    if (save.is_open()) {
        save.close();
        if (!save) {
            return failure("cannot write " + savePath);
        }
    }

    const console::Report report = parser.report();
    const auto decoded = std::chrono::steady_clock::now();

    std::vector<console::ModelRun> models;
    std::optional<console::Diagnosis> diagnosis;
    if (!noDiagnosis) {
        const sim::Status ran = console::runModels(elf, threads, models);
        if (!ran.isOk()) {
            return failure(ran.message());
        }
        diagnosis = console::diagnose(report, models, end);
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
