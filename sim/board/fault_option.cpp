#include "sim/board/fault_option.h"

#include <cstdio>

namespace sim {
namespace {

bool parseMilliseconds(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return value >= 1 && value <= 600000;
}

}  // namespace

const std::vector<Fault>& faults()
{
    static const std::vector<Fault> table = {
        {"nack-address", nullptr, "the device does not acknowledge its address", false,
         [](BoardOptions& o, uint64_t) { o.deviceFaults.nackAddress = true; }},
        {"nack-data", nullptr, "the device does not acknowledge the register byte", false,
         [](BoardOptions& o, uint64_t) { o.deviceFaults.nackRegister = true; }},
        {"sda-low", nullptr, "SDA held low from power-up (bus busy)", false,
         [](BoardOptions& o, uint64_t) { o.sdaStuckLow = true; }},
        {"scl-stretch", "MS", "the device holds SCL low for MS ms after the register byte", false,
         [](BoardOptions& o, uint64_t ms) { o.deviceFaults.stretchAfterRegister = fromMilliseconds(ms); }},
        {"arbitration", nullptr, "another master wins arbitration during the first address byte", false,
         [](BoardOptions& o, uint64_t) { o.competingMaster = true; }},
        {"bus-error", nullptr, "a misplaced START during the first byte", false,
         [](BoardOptions& o, uint64_t) { o.misplacedStart = true; }},
        {"hse-dead", nullptr, "the crystal never starts", true, [](BoardOptions& o, uint64_t) { o.clocks.hseDead = true; }},
    };
    return table;
}

const Fault* faultNamed(const std::string& fault)
{
    const std::string name = fault.substr(0, fault.find('='));
    for (const Fault& row : faults()) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

Status applyFault(const std::string& fault, BoardOptions& options)
{
    const size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const Fault* row = faultNamed(fault);
    if (row == nullptr) {
        return Status::error("--fault: unknown fault '" + name + "'");
    }
    uint64_t argument = 0;
    if (row->argument != nullptr) {
        if (equals == std::string::npos || !parseMilliseconds(fault.substr(equals + 1), argument)) {
            return Status::error("--fault " + row->spelled() + " needs a duration of 1 to 600000 ms");
        }
    } else if (equals != std::string::npos) {
        return Status::error("--fault " + name + " takes no argument");
    }
    row->apply(options, argument);
    return Status::ok();
}

std::string faultHelp()
{
    std::string help = "inject a fault; repeatable:";
    for (const Fault& row : faults()) {
        char line[160];
        std::snprintf(line, sizeof line, "\n  %-17s%s", row.spelled().c_str(), row.help);
        help += line;
    }
    return help;
}

std::string injectableFaultNames()
{
    std::string names;
    for (const Fault& row : faults()) {
        if (!row.powerUpOnly) {
            names += (names.empty() ? "" : " ") + row.spelled();
        }
    }
    return names;
}

}  // namespace sim
