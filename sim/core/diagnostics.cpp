#include "sim/core/diagnostics.h"

namespace sim {

void Diagnostics::report(Kind kind, const std::string& key, const std::string& message)
{
    if (!seen_.insert(key).second) {
        return;
    }
    const bool guest = kind == Kind::GuestError;
    (guest ? guestErrors_ : unimplemented_).push_back(message);
    if (sink_ != nullptr) {
        *sink_ << "velquarin-sim: " << (guest ? "guest error: " : "unimplemented: ") << message << '\n';
    }
}

size_t Diagnostics::count(Kind kind) const { return messages(kind).size(); }

const std::vector<std::string>& Diagnostics::messages(Kind kind) const
{
    return kind == Kind::GuestError ? guestErrors_ : unimplemented_;
}

}  // namespace sim
