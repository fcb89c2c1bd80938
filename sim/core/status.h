// The outcome of an operation that can fail for reasons the caller should
// report: ok, or an error with a message for the user.
#pragma once

#include <string>
#include <utility>

namespace sim {

class Status {
public:
    static Status ok() { return Status(); }
    static Status error(std::string message) { return Status(std::move(message)); }

    bool isOk() const { return message_.empty(); }
    const std::string& message() const { return message_; }

private:
    Status() = default;
    explicit Status(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

}  // namespace sim
