// How the emulator reports what went wrong. Anything the user of the emulator
// or of the Board library can cause — an image or option refused, a port or
// terminal that cannot be opened, a firmware function that does not return —
// is a value: a Status (ok, or an error with a message for the user), or a
// StatusOr<T> that holds either the result or that error. The caller decides
// what to print and how to go on.
//
// Exceptions are left for broken invariants only: a bug in the emulator or in
// the program that drives it (a pin the chip's table lacks, a register field
// never declared, a test reading an address outside memory, the CPU engine
// failing to set up its own memory).
#pragma once

#include <cassert>
#include <optional>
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

template <typename T>
class StatusOr {
public:
    StatusOr(T value) : value_(std::move(value)) {}
    // An error; an ok Status carries no value and is not accepted.
    StatusOr(Status status) : status_(std::move(status)) { assert(!status_.isOk()); }

    bool isOk() const { return value_.has_value(); }
    const Status& status() const { return status_; }
    const std::string& message() const { return status_.message(); }

    // Only when isOk().
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    Status status_ = Status::ok();
    std::optional<T> value_;
};

}  // namespace sim
