// A firmware image as the chip would receive it: the loadable segments of an
// ARM ELF at their load (flash) addresses, the symbol table with C++ names
// demangled, and a check of the ARM build attributes, because the CPU engine
// would also run instructions the Cortex-M3 does not have.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

    // Loads and vets `path`. On failure the image is empty and error() says why.
    static ElfImage load(const std::string& path, uint32_t flashBase, uint32_t flashSize);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    // By demangled name ("Serial::printVal(long, signed char)"), by a
    // function's name without its parameter list when that is unambiguous
    // ("Serial::printVal"), or by mangled name.
    std::optional<ElfSymbol> find(const std::string& name) const;
    // The function or object that contains `address`, for messages.
    std::string describe(uint32_t address) const;

private:
    std::string error_;
    std::vector<Segment> segments_;
    std::vector<ElfSymbol> symbols_;
};

// The verdict on an image's ARM build attributes (.ARM.attributes): empty if
// the Cortex-M3 can run it, else the reason it cannot.
std::string checkArmAttributes(const std::vector<uint8_t>& section);

}  // namespace sim
