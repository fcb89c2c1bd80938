// A peripheral's registers declared as the reference manual tables them: each
// field with its bit range, access kind and reset value. The file applies the
// access kinds on software writes; the model adds the side effects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/diagnostics.h"

namespace sim {

enum class Access : uint8_t {
    ReadWrite,
    ReadOnly,       // software writes are ignored; hardware sets and clears
    WriteOnly,      // reads 0; the written value goes to the model only
    ClearOnWrite0,  // rc_w0: a written 0 clears the bit, a 1 leaves it
    ClearOnWrite1,  // rc_w1: a written 1 clears the bit, a 0 leaves it
    Unmodelled,     // stored, without behaviour; leaving the reset value is reported
};

struct FieldSpec {
    const char* name;
    unsigned lsb;
    unsigned width;
    Access access;
    uint32_t reset = 0;  // the field's own value, not shifted

    uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb; }
};

struct RegisterSpec {
    uint32_t offset;
    const char* name;
    std::vector<FieldSpec> fields;
};

class RegisterFile {
public:
    struct WriteResult {
        uint32_t before;
        uint32_t after;
        uint32_t written;  // the value on the bus, restricted to the written byte lanes
    };

    RegisterFile(std::string block, std::vector<RegisterSpec> layout, Diagnostics& diagnostics);

    void reset();
    bool has(uint32_t offset) const { return find(offset) != nullptr; }

    // Hardware view: the stored value, without access rules.
    uint32_t get(uint32_t offset) const;
    void set(uint32_t offset, uint32_t value);
    bool test(uint32_t offset, uint32_t mask) const { return (get(offset) & mask) != 0; }
    void assign(uint32_t offset, uint32_t mask, bool on);

    // Software view. An offset without a register reads 0 and is reported once.
    uint32_t read(uint32_t offset);
    WriteResult write(uint32_t offset, uint32_t value, uint32_t laneMask);


private:
    struct Slot {
        RegisterSpec declaration;
        uint32_t value = 0;
        uint32_t resetValue = 0;
        uint32_t softwareWritable = 0;  // ReadWrite and Unmodelled bits
        uint32_t writeOnly = 0;
        uint32_t clearOn0 = 0;
        uint32_t clearOn1 = 0;
        uint32_t unmodelled = 0;
        uint32_t implemented = 0;
    };

    Slot* find(uint32_t offset);
    const Slot* find(uint32_t offset) const;
    void reportUnmodelledOffset(uint32_t offset, const char* what);
    void reportFieldUse(const Slot& slot, uint32_t after);

    std::string block_;
    std::vector<Slot> slots_;
    Diagnostics& diagnostics_;
};

}  // namespace sim
