// A firmware image as the chip would receive it: the loadable segments of an
// ARM ELF at their load (flash) addresses, the symbol table (C++ names
// demangled when asked for), and a check of the ARM build attributes, because
// the CPU engine would also run instructions the Cortex-M3 does not have.
// Every header, count and offset in the file is checked against the file
// before it is used: a malformed image is refused with what is wrong with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/status.h"

namespace sim {

struct ElfSymbol {
    std::string name;       // demangled
    std::string mangled;
    uint32_t address;       // functions with the Thumb bit cleared
    uint32_t size;
    bool function;
    bool weak;  // a weak alias; another name at the same address is preferred
};

class ElfImage {
public:
    struct Segment {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };

    // Loads and vets `path`, a regular file of at most kMaxFileSize bytes; the
    // error says what is wrong with the file.
    static StatusOr<ElfImage> load(const std::string& path, uint32_t flashBase, uint32_t flashSize);
    // Far more than an image for a 64 KB flash with its debug information.
    static constexpr uint64_t kMaxFileSize = 16 * 1024 * 1024;

    const std::vector<Segment>& segments() const { return segments_; }

    // By demangled name ("Serial::printVal(long, signed char)"), by a
    // function's name without its parameter list when that is unambiguous
    // ("Serial::printVal"), or by mangled name.
    std::optional<ElfSymbol> find(const std::string& name) const;
    // The function or object that contains `address`, for messages.
    std::string describe(uint32_t address) const;

private:
    struct Symbol {
        std::string mangled;
        uint32_t address;
        uint32_t size;
        bool function;
        bool weak;
    };
    ElfSymbol withName(const Symbol& symbol, std::string name) const;

    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
    mutable std::vector<std::string> demangled_;  // filled by the first lookup by demangled name
};

// The verdict on an image's ARM build attributes (.ARM.attributes): ok if
// the Cortex-M3 can run it, else the reason it cannot.
Status checkArmAttributes(const std::vector<uint8_t>& section);

}  // namespace sim
