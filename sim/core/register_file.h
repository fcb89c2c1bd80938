// A peripheral's registers declared as the reference manual tables them: each
// field with its register, bit range, access kind and reset value, declared
// once as a compile-time constant (as QEMU's REG32/FIELD do). The constants
// build the model's register table and give its code the masks and values it
// works with, so a bit is named in one place. The file applies the access
// kinds on software accesses; the model adds the side effects.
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
                    // with what the firmware may miss (declared by Register::unmodelled)
};

struct FieldSpec {
    uint32_t offset;  // its register's
    const char* name;
    unsigned lsb;
    unsigned width;
    Access access;
    uint32_t reset = 0;  // the field's own value, not shifted
    const char* missed = nullptr;  // of an Unmodelled field: what firmware that uses it may miss

    constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb; }
    // The field's value in a register value, shifted down to bit 0.
    constexpr uint32_t in(uint32_t registerValue) const { return (registerValue & mask()) >> lsb; }
    constexpr bool isSetIn(uint32_t registerValue) const { return (registerValue & mask()) != 0; }
    // A value of the field, placed at its bits.
    constexpr uint32_t place(uint32_t value) const { return (value << lsb) & mask(); }
};

// A register's offset in its block and its name. Its fields are declared from
// it, so each carries the offset of the register it belongs to; it converts
// to its offset where code reads or switches on offsets.
struct Register {
    uint32_t offset;
    const char* name;

    constexpr FieldSpec field(const char* fieldName, unsigned lsb, unsigned width, Access access,
                              uint32_t reset = 0) const
    {
        return FieldSpec{offset, fieldName, lsb, width, access, reset};
    }
    // A field stored without its behaviour: `missed` names what firmware that
    // sets it may miss ("the clock output on PA8"), for the report.
    constexpr FieldSpec unmodelled(const char* fieldName, unsigned lsb, unsigned width, const char* missed,
                                   uint32_t reset = 0) const
    {
        return FieldSpec{offset, fieldName, lsb, width, Access::Unmodelled, reset, missed};
    }
    constexpr operator uint32_t() const { return offset; }
};

// A register or field name made at run time (IPR12, TIM3EN), kept for the
// whole program so that declarations built from it stay valid; boards built
// at the same time on several threads (the console's model runs) share it.
const char* keptName(const std::string& name);

struct RegisterSpec {
    Register reg;
    std::vector<FieldSpec> fields;  // each declared from `reg`
};

class RegisterFile {
public:
    struct WriteResult {
        uint32_t before;
        uint32_t after;
        uint32_t written;  // the value on the bus, restricted to the written byte lanes
    };

    // A field listed under a register it was not declared from, or two
    // registers at one offset, is a mistake in the model: std::logic_error
    // when the model is built.
    RegisterFile(std::string block, std::vector<RegisterSpec> layout, Diagnostics& diagnostics);

    void reset();
    bool has(uint32_t offset) const { return find(offset) != nullptr; }

    // Hardware view: the stored value, without access rules.
    uint32_t get(uint32_t offset) const
    {
        const uint32_t index = offset / 4;
        return offset % 4 == 0 && index < values_.size() ? values_[index] : 0;
    }
    void set(uint32_t offset, uint32_t value);
    // ... and one field of it.
    uint32_t value(const FieldSpec& field) const { return field.in(get(field.offset)); }
    bool isSet(const FieldSpec& field) const { return (get(field.offset) & field.mask()) != 0; }
    void set(const FieldSpec& field, bool on);          // every bit of the field
    void assign(const FieldSpec& field, uint32_t value);  // the field's value, not shifted

    // ClearedBySequence flags that a read of their register has seen set
    // since they last rose: the next step of their sequence clears them.
    uint32_t armed(uint32_t offset) const;
    bool armed(const FieldSpec& field) const { return (armed(field.offset) & field.mask()) != 0; }
    // The registers as declared, in the table's order.
    std::vector<RegisterSpec> declarations() const;

    // Software view. An offset without a register reads 0 and is reported
    // once. A read arms the ClearedBySequence flags it sees set.
    uint32_t read(uint32_t offset);
    WriteResult write(uint32_t offset, uint32_t value, uint32_t laneMask);


private:
    struct Slot {
        RegisterSpec declaration;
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
    std::vector<int> slotAt_;  // by offset / 4: the slot's index, or -1
    // By offset / 4: the register's value, 0 where there is none. Apart from
    // the slots, so that the models' many reads touch one small array.
    std::vector<uint32_t> values_;
    Diagnostics& diagnostics_;
};

}  // namespace sim
