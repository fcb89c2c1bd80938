// What the emulated firmware did that the board cannot honour: guest errors
// (the manual forbids it) apart from unimplemented features (the model lacks
// it). Each distinct report is printed once and counted, so a test can assert
// that a run touched nothing unmodelled.
#pragma once

#include <cstddef>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Diagnostics {
public:
    enum class Kind { GuestError, Unimplemented };

    explicit Diagnostics(std::ostream* sink) : sink_(sink) {}

    // `key` identifies the report; a repeated key is neither printed nor counted again.
    void report(Kind kind, const std::string& key, const std::string& message);

    size_t count(Kind kind) const;
    const std::vector<std::string>& messages(Kind kind) const;

private:
    std::ostream* sink_;
    std::set<std::string> seen_;
    std::vector<std::string> guestErrors_;
    std::vector<std::string> unimplemented_;
};

}  // namespace sim
