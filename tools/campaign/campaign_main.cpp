// velquarin-campaign: runs velquarin-sim --chaos over a range of seeds, each
// in its own process (so a crash or a sanitizer abort is a result, not the
// end of the campaign), as many at once as there are cores, and judges each
// run. Prints a summary and, for each violation, the command that reproduces
// it; --json writes one JSON line per run. With --diagnosis each run's console
// log also goes through the console's diagnosis, whose verdict is checked
// against the run (tools/campaign/diagnosis_check.h); a contradiction is a
// violation, and the summary gives the agreement and what each verdict stood
// for. Exit status: 0 no violation, 1 some, 2 bad command line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tools/campaign/diagnosis_check.h"
#include "tools/campaign/run_checks.h"

// posix_spawn takes the environment as an explicit argument; handing this on gives each simulator
// the campaign's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The initial values double as the command line's defaults: each option is bound to its field,
// which stays as it is when the option is absent. A jobs value of 0 means that none was given,
// since the option itself accepts only 1 to 1024; main replaces it before the first run starts.
struct Settings {
    std::string sim = "build/host/velquarin-sim";
    std::string firmware = "build/firmware/velquarin.elf";
    uint64_t first = 0;
    uint64_t count = 100;
    unsigned jobs = 0;
    double timeout = 120;
    std::string json;
    bool diagnosis = false;
};

// A child that has been started but not yet reaped; main keys these by process id. The killed flag
// records that the time limit ended the run, which the wait status alone cannot tell from any
// other death by SIGKILL.
struct Running {
    uint64_t seed;
    Clock::time_point started;
    std::string files;  // path prefix of its stdout, stderr and record
    bool killed = false;
};

// A file that cannot be opened gives an empty string, not an error, so a run that died before
// writing its record still reaches the judge, which reports the record as absent.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Must name the same seed and firmware as spawnRun does. The --record option is left out because
// only the campaign reads that file.
std::string reproduce(const Settings& settings, uint64_t seed)
{
    return settings.sim + " --chaos " + std::to_string(seed) + " " + settings.firmware;
}

// An empty whole gives "0.0%" instead of a division by zero; 1 of 3 gives "33.3%".
std::string percent(size_t part, size_t whole)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
    return text;
}

// The diagnosis check's summary: the agreement, each verdict with the
// misbehaviours behind it (the share of its runs each took part in), and
// what the schedules did that the reports could not show.
void printDiagnosisSummary(const std::map<uint64_t, campaign::DiagnosisCheck>& checks)
{
    // Counts runs, not single contradictions: a run with three of them adds one, so the total
    // minus this count is the number of runs that agree.
    size_t contradicted = 0;
    std::map<std::string, std::vector<const campaign::DiagnosisCheck*>> byVerdict;
    std::map<std::string, size_t> unseen;
    for (const auto& [seed, check] : checks) {
        contradicted += check.contradictions.empty() ? 0 : 1;
        // The pointers stay valid because the map of checks is const here and a std::map does not
        // move its elements.
        byVerdict[check.verdict].push_back(&check);
        for (const std::string& u : check.unseen) {
            unseen[u]++;
        }
    }
    const size_t runs = checks.size();
    std::printf("diagnosis: %zu runs, %zu agree with their report and schedule (%s), %zu contradictions\n", runs,
                runs - contradicted, percent(runs - contradicted, runs).c_str(), contradicted);
    // A map is ordered by its key, so the groups are copied to a vector to rank them by size. The
    // stable sort leaves verdicts of equal size in alphabetical order, which keeps the output the
    // same from one campaign to the next.
    std::vector<std::pair<std::string, std::vector<const campaign::DiagnosisCheck*>>> verdicts(byVerdict.begin(),
                                                                                              byVerdict.end());
    std::stable_sort(verdicts.begin(), verdicts.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    for (const auto& [verdict, list] : verdicts) {
        std::map<std::string, size_t> kinds;
        for (const campaign::DiagnosisCheck* check : list) {
            // Without this label, runs with an empty schedule would be missing from the shares
            // behind the verdict.
            if (check->schedule.empty()) {
                kinds["(no misbehaviour)"]++;
            }
            // A run with several misbehaviours adds to each of them, so the shares may add up to
            // more than 100%: of 4 runs, 3 with one kind and 2 with another give 75.0% and 50.0%.
            for (const std::string& kind : check->schedule) {
                kinds[kind]++;
            }
        }
        std::vector<std::pair<std::string, size_t>> ranked(kinds.begin(), kinds.end());
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string behind;
        for (const auto& [kind, n] : ranked) {
            behind += (behind.empty() ? "" : ", ") + kind + " " + percent(n, list.size());
        }
        std::printf("diagnosis:   %-20s %6zu (%s): %s\n", verdict.c_str(), list.size(),
                    percent(list.size(), runs).c_str(), behind.c_str());
    }
    for (const auto& [what, n] : unseen) {
        std::printf("diagnosis:   unseen: %s: %zu (%s)\n", what.c_str(), n, percent(n, runs).c_str());
    }
    // Each misbehaviour on its own: the verdicts it gave. Misbehaviours
    // that give the same verdict are what the report cannot tell apart.
    std::map<std::string, std::map<std::string, size_t>> alone;
    for (const auto& [seed, check] : checks) {
        // With two or more misbehaviours the verdict could come from either, and with none there
        // is nothing to attribute it to.
        if (check.schedule.size() != 1) {
            continue;
        }
        std::string verdict = check.verdict;
        for (const std::string& finding : check.findings) {
            // These two findings become part of the key, so runs with the same verdict but
            // different clock findings are counted apart, for instance "nack" and "nack +
            // crystal-dead".
            if (finding == "crystal-dead" || finding == "clock-unsure") {
                verdict += " + " + finding;
            }
        }
        alone[check.schedule.front()][verdict]++;
    }
    for (const auto& [kind, verdictCounts] : alone) {
        size_t total = 0;
        for (const auto& entry : verdictCounts) {
            total += entry.second;
        }
        std::string gave;
        for (const auto& [verdict, n] : verdictCounts) {
            gave += (gave.empty() ? "" : ", ") + verdict + " " + percent(n, total);
        }
        std::printf("diagnosis:   alone: %-20s %5zu: %s\n", kind.c_str(), total, gave.c_str());
    }
}

// Starts one simulator and returns its process id without waiting, or -1 if it could not be
// started. Output goes to files rather than pipes, so a child cannot block on a full pipe while
// main is busy with other runs.
pid_t spawnRun(const Settings& settings, uint64_t seed, const std::string& files)
{
    const std::string seedText = std::to_string(seed);
    const std::string record = files + ".record";
    // The array holds bare pointers, so seedText and record are named variables that live until
    // posix_spawn has returned. The null pointer ends the list.
    const char* argv[] = {settings.sim.c_str(), "--chaos", seedText.c_str(), "--record", record.c_str(),
                          settings.firmware.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (files + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (files + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid counts only when that
    // number is 0. It does not search PATH, which agrees with main's access check on the same
    // string.
    const int failed = posix_spawn(&pid, settings.sim.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Turns a reaped child into the judge's input and deletes its files, so it can be called only once
// per run and only after the child has ended. The killed flag is tested first because a timed-out
// run also has a signal in its status and would otherwise pass for a crash. After a normal exit
// only the code is set.
campaign::RunInput collect(const std::string& files, int status, bool killed)
{
    campaign::RunInput run;
    if (killed) {
        run.ended = campaign::RunInput::Ended::WallTimeout;
    } else if (WIFSIGNALED(status)) {
        run.ended = campaign::RunInput::Ended::Signalled;
        run.code = WTERMSIG(status);
    } else {
        run.code = WEXITSTATUS(status);
    }
    for (const char* suffix : {".out", ".err", ".record"}) {
        // The letter after the dot selects the field that receives the text: 'o' the console, 'e'
        // the errors, otherwise the record.
        const std::string path = files + suffix;
        (suffix[1] == 'o' ? run.console : suffix[1] == 'e' ? run.errors : run.record) = slurp(path);
        // Deleting here limits the disk space to the runs in progress and leaves the directory
        // empty for the rmdir at the end.
        std::remove(path.c_str());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    CLI::App app{"Runs velquarin-sim --chaos over a range of seeds, each in its own process, and judges every run."};
    app.add_option("--sim", settings.sim, "the emulator to run")->capture_default_str();
    app.add_option("--first", settings.first, "the first seed")->capture_default_str();
    app.add_option("--count", settings.count, "how many seeds")->capture_default_str()->check(CLI::Range(1, 100'000'000));
    app.add_option("--jobs", settings.jobs, "runs at once (default: one per core)")->check(CLI::Range(1, 1024));
    app.add_option("--timeout", settings.timeout, "wall-clock seconds a run may take")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--json", settings.json, "write one JSON line per run to this file");
    app.add_flag("--diagnosis", settings.diagnosis,
                 "also diagnose each run's console log as velquarin-console does, and check the verdict");
    app.add_option("firmware", settings.firmware, "the firmware image")->capture_default_str();
    // CLI11 also throws for --help, where exit prints the text and returns 0. Its other codes are
    // folded into 2, because 1 is reserved for violations.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    // hardware_concurrency may return 0 when the count is unknown; with 0 jobs the loop below
    // would never start a run.
    if (settings.jobs == 0) {
        settings.jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    // Tested once before any work, since a wrong path would make every seed fail in the same way.
    if (access(settings.sim.c_str(), X_OK) != 0 || access(settings.firmware.c_str(), R_OK) != 0) {
        std::cerr << "velquarin-campaign: cannot run " << settings.sim << " on " << settings.firmware << '\n';
        return 2;
    }
    // Opened before the first run, so that an unwritable path shows at once and not after a long
    // campaign.
    std::ofstream json;
    if (!settings.json.empty()) {
        json.open(settings.json);
        if (!json) {
            std::cerr << "velquarin-campaign: cannot write " << settings.json << '\n';
            return 2;
        }
    }
    // Filled once and then used for the diagnosis of each run and of its cut logs; stays empty
    // without --diagnosis.
    std::vector<console::ModelRun> models;
    if (settings.diagnosis) {
        const sim::Status ran = console::runModels(settings.firmware, settings.jobs, models);
        if (!ran.isOk()) {
            std::cerr << "velquarin-campaign: " << ran.message() << '\n';
            return 2;
        }
    }
    // mkdtemp replaces the X's in place and returns a pointer into this array, so it has to be
    // writable and to outlive the use of directory.
    char directoryTemplate[] = "/tmp/velquarin-campaign-XXXXXX";
    const char* directory = mkdtemp(directoryTemplate);
    if (directory == nullptr) {
        std::cerr << "velquarin-campaign: cannot make a temporary directory\n";
        return 2;
    }

    const Clock::time_point started = Clock::now();
    std::map<pid_t, Running> running;
    // Runs end in any order; keying by seed makes the summary list them in seed order.
    std::map<uint64_t, std::pair<campaign::Verdict, double>> results;
    std::map<uint64_t, campaign::DiagnosisCheck> checks;
    uint64_t next = settings.first;
    // One past the last seed: first 5 and count 3 give 8, so seeds 5, 6 and 7 run.
    const uint64_t end = settings.first + settings.count;
    // Each pass fills the free slots and then reaps at most one child. The loop goes on after the
    // last seed has started, until the remaining children are reaped too.
    while (next < end || !running.empty()) {
        while (next < end && running.size() < settings.jobs) {
            const std::string files = std::string(directory) + "/" + std::to_string(next);
            const pid_t pid = spawnRun(settings, next, files);
            if (pid < 0) {
                std::cerr << "velquarin-campaign: cannot start " << settings.sim << '\n';
                return 2;
            }
            running[pid] = Running{next, Clock::now(), files};
            next++;
        }
        int status = 0;
        // With WNOHANG the call returns 0 while children run and none has ended, which gives the
        // loop its chance to enforce the time limit. A blocking wait would sit on a hung run for
        // good.
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done <= 0) {
            const Clock::time_point now = Clock::now();
            for (auto& [pid, run] : running) {
                // A killed run stays in the map until waitpid returns it, so its files are still
                // collected and its slot is freed in the usual way. The flag keeps it from being
                // signalled again on the next pass.
                if (!run.killed && std::chrono::duration<double>(now - run.started).count() > settings.timeout) {
                    kill(pid, SIGKILL);
                    run.killed = true;
                }
            }
            // Sleeps only when no child was reaped; after a reaped one the loop goes straight back
            // to refill the slot.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const auto found = running.find(done);
        if (found == running.end()) {
            continue;
        }
        // A copy, because erasing the entry ends the life of the original.
        const Running run = found->second;
        running.erase(found);
        const double wall = std::chrono::duration<double>(Clock::now() - run.started).count();
        const campaign::RunInput input = collect(run.files, status, run.killed);
        campaign::Verdict verdict = campaign::judge(input);
        // Stays null without --diagnosis, so each JSON line has the same keys either way.
        nlohmann::json diagnosis = nullptr;
        if (settings.diagnosis) {
            const console::Diagnosis diagnosed = console::diagnose(console::parseReport(input.console), models);
            campaign::DiagnosisCheck check = campaign::checkDiagnosis(input, verdict, diagnosed);
            for (std::string& c : campaign::checkCuts(input, verdict, models)) {
                check.contradictions.push_back(std::move(c));
            }
            // Added only after both checks have used the judge's verdict. As violations they reach
            // the JSON line, the printed list and the exit status.
            for (const std::string& c : check.contradictions) {
                verdict.violations.push_back({"diagnosis", c});
            }
            diagnosis = {{"verdict", check.verdict},
                         {"text", check.text},
                         {"findings", check.findings},
                         {"contradictions", check.contradictions},
                         {"unseen", check.unseen},
                         {"schedule", check.schedule}};
            checks[run.seed] = check;
        }
        // dump without an indent keeps each run on a single line. Lines appear in the order the
        // runs end, so a reader must go by the seed field.
        if (json.is_open()) {
            nlohmann::json violations = nlohmann::json::array();
            for (const campaign::Violation& v : verdict.violations) {
                violations.push_back({{"kind", v.kind}, {"detail", v.detail}});
            }
            json << nlohmann::json{{"seed", run.seed},
                                   {"read", verdict.read},
                                   {"readSeconds", verdict.readSeconds},
                                   {"boardSeconds", verdict.boardSeconds},
                                   {"wallSeconds", wall},
                                   {"violations", violations},
                                   {"diagnosis", diagnosis},
                                   {"reproduce", reproduce(settings, run.seed)}}
                        .dump()
                 << '\n';
        }
        results[run.seed] = {verdict, wall};
    }
    // rmdir removes only an empty directory, which relies on collect having deleted each run's
    // files.
    rmdir(directory);
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    std::map<std::string, unsigned> byKind;
    unsigned violated = 0;
    for (const auto& [seed, result] : results) {
        const campaign::Verdict& verdict = result.first;
        // A run counts once here however many violations it has, while byKind counts each
        // violation, so the kinds may add up to more than this.
        violated += verdict.violations.empty() ? 0 : 1;
        for (const campaign::Violation& v : verdict.violations) {
            byKind[v.kind]++;
            std::cout << "seed " << seed << ": " << v.kind << ": " << v.detail << "\n    reproduce: "
                      << reproduce(settings, seed) << '\n';
        }
    }
    std::map<std::string, unsigned> reads;
    double slowest = 0;
    uint64_t slowestSeed = settings.first;
    for (const auto& [seed, result] : results) {
        const std::string& read = result.first.read;
        // The text of a successful read contains its value, as in "40. Done (1 read).", so
        // successes are merged under one name; failures keep their own text.
        reads[read.empty() ? "(no verdict)" : read.find("Done") != std::string::npos ? "Done" : read]++;
        if (result.second > slowest) {
            slowest = result.second;
            slowestSeed = seed;
        }
    }
    std::printf("campaign: seeds %llu..%llu, %zu runs, %u at once, %.1f s wall (slowest run: seed %llu, %.1f s)\n",
                static_cast<unsigned long long>(settings.first), static_cast<unsigned long long>(end - 1),
                results.size(), settings.jobs, wall, static_cast<unsigned long long>(slowestSeed), slowest);
    for (const auto& [read, n] : reads) {
        std::printf("campaign:   read %-40s %u\n", read.c_str(), n);
    }
    // A fixed list, so kinds that did not occur are printed with 0. A new kind in judge must be
    // added here as well, or it will be missing from these totals.
    for (const char* kind : {"hang", "overrun", "crash", "wall-timeout", "fault", "report", "wrong-byte", "led",
                             "diagnostics", "diagnosis"}) {
        if (settings.diagnosis || std::string(kind) != "diagnosis") {
            std::printf("campaign:   %-13s %u\n", kind, byKind[kind]);
        }
    }
    if (settings.diagnosis) {
        printDiagnosisSummary(checks);
    }
    std::printf("campaign: %zu runs, %u with violations\n", results.size(), violated);
    return violated == 0 ? 0 : 1;
}
