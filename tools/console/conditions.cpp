#include "tools/console/conditions.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "sim/board/fault_option.h"

namespace console {

const std::vector<Condition>& conditions()
{
    static const std::vector<Condition> table = {
        {"healthy", {}, "the healthy board"},
        {"nack-address", {"--fault", "nack-address"}, "the device refuses its address"},
        {"no-device", {"--no-device"}, "no device answers at 0x68"},
        {"ad0-high", {"--ad0"}, "the device is at 0x69 (AD0 high), not 0x68"},
        {"nack-data", {"--fault", "nack-data"}, "the device refuses the register number"},
        {"sda-low", {"--fault", "sda-low"}, "SDA held low from power-up"},
        {"scl-stretch", {"--fault", "scl-stretch=1500"}, "the device holds SCL low for 1.5 s after the register number"},
        {"arbitration", {"--fault", "arbitration"}, "another master wins arbitration in the first address byte"},
        {"bus-error", {"--fault", "bus-error"}, "a misplaced START in the first byte"},
        {"hse-dead", {"--fault", "hse-dead"}, "the 8 MHz crystal never starts"},
    };
    return table;
}

const Condition& healthyCondition()
{
    return conditions().front();
}

sim::Status boardOptionsFrom(const std::vector<std::string>& args, sim::BoardOptions& options)
{
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--no-device") {
            options.device = false;
        } else if (arg == "--ad0") {
            options.deviceAd0High = true;
        } else if (arg == "--fault" || arg == "--hse-startup") {
            if (i + 1 == args.size()) {
                return sim::Status::error(arg + " needs a value");
            }
            const std::string& value = args[++i];
            if (arg == "--fault") {
                const sim::Status applied = sim::applyFault(value, options);
                if (!applied.isOk()) {
                    return applied;
                }
            } else {
                if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789") != std::string::npos) {
                    return sim::Status::error("--hse-startup needs a time in microseconds");
                }
                options.clocks.hseStartup = sim::fromMicroseconds(std::stoull(value));
            }
        } else {
            return sim::Status::error("unknown emulator option '" + arg + "'");
        }
    }
    return sim::Status::ok();
}

namespace {

// libelf keeps process-wide state; images are read one at a time.
std::mutex imageLoading;

}  // namespace

sim::Status runImage(const std::string& elfPath, const sim::BoardOptions& options, std::string& console)
{
    sim::Board board(options);
    {
        const std::lock_guard<std::mutex> lock(imageLoading);
        const sim::Status loaded = board.load(elfPath);
        if (!loaded.isOk()) {
            return loaded;
        }
    }
    const sim::Board::Outcome outcome = board.runToPark(sim::fromMilliseconds(120000));
    console = board.console();
    if (outcome.end == sim::Board::End::Fault) {
        return sim::Status::error("the image faulted on the emulated board: " + outcome.message);
    }
    return sim::Status::ok();
}

sim::Status runModels(const std::string& elfPath, unsigned threads, std::vector<ModelRun>& runs)
{
    const std::vector<Condition>& table = conditions();
    runs.assign(table.size(), ModelRun{});
    std::vector<sim::Status> results(table.size(), sim::Status::ok());
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i = next++; i < table.size(); i = next++) {
            sim::BoardOptions options;
            results[i] = boardOptionsFrom(table[i].emulator, options);
            if (results[i].isOk()) {
                results[i] = runImage(elfPath, options, runs[i].console);
            }
            runs[i].condition = &table[i];
            runs[i].report = parseReport(runs[i].console);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); t++) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (size_t i = 0; i < table.size(); i++) {
        if (!results[i].isOk()) {
            return sim::Status::error("model run '" + table[i].id + "': " + results[i].message());
        }
    }
    return sim::Status::ok();
}

}  // namespace console
