#include "sim/board/fault_option.h"

#include <cstdint>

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

Status applyFault(const std::string& fault, BoardOptions& options)
{
    const size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const std::string argument = equals == std::string::npos ? "" : fault.substr(equals + 1);
    if (name == "scl-stretch") {
        uint64_t ms = 0;
        if (!parseMilliseconds(argument, ms)) {
            return Status::error("--fault scl-stretch=MS needs a duration of 1 to 600000 ms");
        }
        options.deviceFaults.stretchAfterRegister = fromMilliseconds(ms);
        return Status::ok();
    }
    if (equals != std::string::npos) {
        return Status::error("--fault " + name + " takes no argument");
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
        return Status::error("--fault: unknown fault '" + name + "'");
    }
    return Status::ok();
}

}  // namespace sim
