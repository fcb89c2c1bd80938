#include "sim/board/pin_option.h"

#include <cstdlib>

namespace sim {

namespace {

constexpr double kSupplyVolts = 3.3;

// Milliseconds with up to six decimals, to a whole number of nanoseconds.
bool parseMilliseconds(const std::string& text, Time& at)
{
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    if (whole.empty() || whole.size() > 9 || fraction.size() > 6 || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (point != std::string::npos && fraction.empty())) {
        return false;
    }
    const uint64_t ns = std::stoull(whole) * 1'000'000 + std::stoull((fraction + "000000").substr(0, 6));
    at = fromNanoseconds(ns);
    return true;
}

}  // namespace

StatusOr<Pin> parsePinName(const std::string& text)
{
    const Status refused = Status::error("'" + text + "' is not a pin (PA0 to PC15)");
    if (text.size() < 3 || text.size() > 4 || text[0] != 'P' || text[1] < 'A' || text[1] > 'C' ||
        text.find_first_not_of("0123456789", 2) != std::string::npos || (text.size() == 4 && text[2] == '0')) {
        return refused;
    }
    const unsigned number = static_cast<unsigned>(std::stoul(text.substr(2)));
    if (number > 15) {
        return refused;
    }
    return Pin{"", text[1], number};
}

StatusOr<PinSchedule> parsePinSchedule(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return Status::error("'" + text + "' needs PIN=LEVEL@MS[,LEVEL@MS...]");
    }
    StatusOr<Pin> pin = parsePinName(text.substr(0, equals));
    if (!pin.isOk()) {
        return pin.status();
    }
    PinSchedule schedule{pin.value(), {}};
    std::string rest = text.substr(equals + 1);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string change = rest.substr(0, comma);
        Time at = 0;
        if (change.size() < 3 || (change[0] != '0' && change[0] != '1') || change[1] != '@' ||
            !parseMilliseconds(change.substr(2), at)) {
            return Status::error("'" + change + "' in '" + text + "' needs LEVEL@MS (0 or 1, milliseconds)");
        }
        if (!schedule.changes.empty() && at <= schedule.changes.back().at) {
            return Status::error("'" + text + "': each change must come later than the one before");
        }
        schedule.changes.push_back(PinLevelChange{at, change[0] == '1'});
        if (comma == std::string::npos) {
            return schedule;
        }
        rest = rest.substr(comma + 1);
    }
}

StatusOr<PinVoltage> parsePinVoltage(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return Status::error("'" + text + "' needs PIN=VOLTS");
    }
    StatusOr<Pin> pin = parsePinName(text.substr(0, equals));
    if (!pin.isOk()) {
        return pin.status();
    }
    const std::string volts = text.substr(equals + 1);
    char* end = nullptr;
    const double value = volts.empty() || volts.find_first_not_of("0123456789.") != std::string::npos
                             ? -1.0
                             : std::strtod(volts.c_str(), &end);
    if (end == nullptr || *end != '\0' || value < 0.0 || value > kSupplyVolts) {
        return Status::error("'" + volts + "' in '" + text + "' is not a voltage from 0 to 3.3");
    }
    return PinVoltage{pin.value(), value};
}

}  // namespace sim
