// A peripheral's registers declared as the reference manual tables them: each
// field with its bit range, access kind and reset value. The file applies the
// access kinds on software accesses; the model adds the side effects, reading
// and changing each field through the handle the file returns for it (as
// Renode's register definitions hand out their fields), so a bit is named
// once, in the table.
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
    // Read-only; cleared by an access sequence that starts with a read of the
    // register that saw it set (I2C SB, ADDR, BTF, STOPF). The file arms the
    // flag on that read; the model clears it when the sequence completes.
    ClearedBySequence,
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

class RegisterFile;

// One field of a register file. The hardware view: no access rules apply.
class Field {
public:
    uint32_t mask() const { return mask_; }
    uint32_t value() const;  // shifted down to bit 0
    bool isSet() const { return value() != 0; }
    void set(bool on);             // every bit of the field
    void assign(uint32_t value);   // the field's value, not shifted
    // A ClearedBySequence flag that a read of its register has seen set
    // since it last rose: the next step of its clearing sequence clears it.
    bool armed() const;

private:
    friend class RegisterFile;
    Field(RegisterFile& file, uint32_t offset, const FieldSpec& declared)
        : file_(&file), offset_(offset), mask_(declared.mask()), lsb_(declared.lsb)
    {
    }

    RegisterFile* file_;
    uint32_t offset_;
    uint32_t mask_;
    unsigned lsb_;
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

    // The handle of a declared field; a name the table lacks is a mistake in
    // the model and throws std::logic_error when the model is built.
    Field field(const char* registerName, const char* fieldName);

    // Hardware view: the stored value, without access rules.
    uint32_t get(uint32_t offset) const;
    void set(uint32_t offset, uint32_t value);
    bool test(uint32_t offset, uint32_t mask) const { return (get(offset) & mask) != 0; }
    void assign(uint32_t offset, uint32_t mask, bool on);

    // ClearedBySequence flags armed by a read (see Field::armed).
    uint32_t armed(uint32_t offset) const;
    // The registers as declared, in the table's order.
    std::vector<RegisterSpec> declarations() const;

    // Software view. An offset without a register reads 0 and is reported
    // once. A read arms the ClearedBySequence flags it sees set.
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
        uint32_t sequence = 0;  // ClearedBySequence bits
        uint32_t armed = 0;     // of those, the ones a read saw set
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
