#include "sim/app/run_record.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace sim {

namespace {

const char* kindName(I2cRecord::Kind kind)
{
    switch (kind) {
    case I2cRecord::Kind::Start: return "start";
    case I2cRecord::Kind::RepeatedStart: return "repeated-start";
    case I2cRecord::Kind::Address: return "address";
    case I2cRecord::Kind::Data: return "data";
    case I2cRecord::Kind::Stop: return "stop";
    }
    return "?";
}

}  // namespace

RunRecord::RunRecord(Board& board) : board_(board)
{
    board.i2c1().errorInterrupt().connect([this](bool level) { errorRequests_ += level ? 1 : 0; });
    board.tim2().interrupt().connect([this](bool level) {
        if (!level) {
            return;
        }
        // The models' time, the update's own: the core's may be inside an instruction ahead.
        const Time now = board_.scheduler().now();
        if (lastTick_ != kNever) {
            tickPeriod_ = now - lastTick_;
        }
        lastTick_ = now;
    });
}

void RunRecord::write(std::ostream& out, const std::string& end, const std::string& message, Time ended,
                      uint64_t instructions, uint64_t cycles) const
{
    nlohmann::json wire = nlohmann::json::array();
    for (const I2cRecord& r : board_.i2cRecords()) {
        nlohmann::json entry{{"ns", toNanoseconds(r.time)}, {"kind", kindName(r.kind)}};
        if (r.kind == I2cRecord::Kind::Address || r.kind == I2cRecord::Kind::Data) {
            entry["value"] = r.value;
            entry["ack"] = r.ack;
        }
        wire.push_back(entry);
    }
    nlohmann::json consoleNs = nlohmann::json::array();
    for (Time t : board_.consoleTimes()) {
        consoleNs.push_back(toNanoseconds(t));
    }
    nlohmann::json diagnostics = nlohmann::json::array();
    for (Diagnostics::Kind kind : {Diagnostics::Kind::GuestError, Diagnostics::Kind::Unimplemented}) {
        for (const std::string& m : board_.diagnostics().messages(kind)) {
            diagnostics.push_back(m);
        }
    }
    const nlohmann::json record{
        {"end", end},
        {"message", message},
        {"boardNs", toNanoseconds(ended)},
        {"instructions", instructions},
        {"cycles", cycles},
        {"led", board_.ledLit()},
        {"errorInterruptRequests", errorRequests_},
        {"tickNs", toNanoseconds(tickPeriod_)},
        {"diagnostics", diagnostics},
        {"wire", wire},
        {"consoleNs", consoleNs},
    };
    out << record.dump() << '\n';
}

}  // namespace sim
