#include "sim/core/register_file.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace sim {

const char* keptName(const std::string& name)
{
    static std::mutex guard;
    static std::set<std::string> names;
    const std::lock_guard<std::mutex> lock(guard);
    return names.insert(name).first->c_str();
}

RegisterFile::RegisterFile(std::string block, std::vector<RegisterSpec> layout, Diagnostics& diagnostics)
    : block_(std::move(block)), diagnostics_(diagnostics)
{
    for (RegisterSpec& declaration : layout) {
        Slot slot;
        for (const FieldSpec& field : declaration.fields) {
            if (field.offset != declaration.reg.offset) {
                throw std::logic_error(block_ + " lists field " + field.name + " under " + declaration.reg.name +
                                       ", a register it was not declared from");
            }
            const uint32_t mask = field.mask();
            slot.resetValue |= (field.reset << field.lsb) & mask;
            slot.implemented |= mask;
            switch (field.access) {
            case Access::ReadWrite: slot.softwareWritable |= mask; break;
            case Access::ReadOnly: break;
            case Access::WriteOnly: slot.writeOnly |= mask; break;
            case Access::ClearOnWrite0: slot.clearOn0 |= mask; break;
            case Access::ClearOnWrite1: slot.clearOn1 |= mask; break;
            case Access::ClearedBySequence: slot.sequence |= mask; break;
            case Access::Unmodelled:
                if (field.missed == nullptr) {
                    throw std::logic_error(block_ + " " + declaration.reg.name + "." + field.name +
                                           " is unmodelled without saying what firmware may miss");
                }
                slot.softwareWritable |= mask;
                slot.unmodelled |= mask;
                break;
            }
        }
        const uint32_t index = declaration.reg.offset / 4;
        if (index >= slotAt_.size()) {
            slotAt_.resize(index + 1, -1);
        }
        if (slotAt_[index] >= 0 || declaration.reg.offset % 4 != 0) {
            throw std::logic_error(block_ + " declares " + declaration.reg.name + " where no register of its own can be");
        }
        slotAt_[index] = static_cast<int>(slots_.size());
        slot.declaration = std::move(declaration);
        slots_.push_back(std::move(slot));
    }
    values_.assign(slotAt_.size(), 0);
    reset();
}

void RegisterFile::reset()
{
    for (Slot& slot : slots_) {
        values_[slot.declaration.reg.offset / 4] = slot.resetValue;
        slot.armed = 0;
    }
}

std::vector<RegisterSpec> RegisterFile::declarations() const
{
    std::vector<RegisterSpec> declarations;
    declarations.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        declarations.push_back(slot.declaration);
    }
    return declarations;
}

uint32_t RegisterFile::armed(uint32_t offset) const
{
    const Slot* slot = find(offset);
    return slot != nullptr ? slot->armed : 0;
}

void RegisterFile::set(const FieldSpec& field, bool on)
{
    const uint32_t value = get(field.offset);
    set(field.offset, on ? value | field.mask() : value & ~field.mask());
}

void RegisterFile::assign(const FieldSpec& field, uint32_t value)
{
    set(field.offset, (get(field.offset) & ~field.mask()) | field.place(value));
}

RegisterFile::Slot* RegisterFile::find(uint32_t offset)
{
    const uint32_t index = offset / 4;
    if (offset % 4 != 0 || index >= slotAt_.size() || slotAt_[index] < 0) {
        return nullptr;
    }
    return &slots_[static_cast<size_t>(slotAt_[index])];
}

const RegisterFile::Slot* RegisterFile::find(uint32_t offset) const
{
    return const_cast<RegisterFile*>(this)->find(offset);
}

void RegisterFile::set(uint32_t offset, uint32_t value)
{
    if (Slot* slot = find(offset)) {
        uint32_t& stored = values_[offset / 4];
        stored = value & slot->implemented;
        slot->armed &= stored;  // a flag that falls is disarmed
    }
}

uint32_t RegisterFile::read(uint32_t offset)
{
    Slot* slot = find(offset);
    if (slot == nullptr) {
        reportUnmodelledOffset(offset, "read");
        return 0;
    }
    const uint32_t value = values_[offset / 4];
    slot->armed |= value & slot->sequence;
    return value & ~slot->writeOnly;
}

RegisterFile::WriteResult RegisterFile::write(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    Slot* slot = find(offset);
    if (slot == nullptr) {
        reportUnmodelledOffset(offset, "write");
        return {0, 0, value & laneMask};
    }
    const uint32_t written = value & laneMask;
    uint32_t& stored = values_[offset / 4];
    const uint32_t before = stored;
    uint32_t after = (before & ~(slot->softwareWritable & laneMask)) | (written & slot->softwareWritable);
    after &= ~(~value & slot->clearOn0 & laneMask);
    after &= ~(value & slot->clearOn1 & laneMask);
    after &= ~slot->writeOnly;
    stored = after;

    // Writing 1s to reserved bits is the usual idiom for rc_w0 registers
    // ("write 1 has no effect"), so it is only reported elsewhere.
    if ((written & ~slot->implemented) != 0 && slot->clearOn0 == 0) {
        char message[160];
        std::snprintf(message, sizeof message, "%s %s: write of 0x%08x sets reserved bits 0x%08x", block_.c_str(),
                      slot->declaration.reg.name, written, written & ~slot->implemented);
        diagnostics_.report(Diagnostics::Kind::GuestError, block_ + "." + slot->declaration.reg.name + ".reserved", message);
    }
    reportFieldUse(*slot, after);
    return {before, after, written};
}

void RegisterFile::reportFieldUse(const Slot& slot, uint32_t after)
{
    if (((after ^ slot.resetValue) & slot.unmodelled) == 0) {
        return;
    }
    for (const FieldSpec& field : slot.declaration.fields) {
        if (field.access == Access::Unmodelled && ((after ^ slot.resetValue) & field.mask()) != 0) {
            const std::string name = block_ + " " + slot.declaration.reg.name + "." + field.name;
            diagnostics_.report(Diagnostics::Kind::Unimplemented, name,
                                name + " is not modelled; the firmware may miss " + field.missed);
        }
    }
}

void RegisterFile::reportUnmodelledOffset(uint32_t offset, const char* what)
{
    char message[120];
    std::snprintf(message, sizeof message, "%s register at offset 0x%03x is not modelled (%s, reads 0)",
                  block_.c_str(), offset, what);
    char key[80];
    std::snprintf(key, sizeof key, "%s@0x%03x", block_.c_str(), offset);
    diagnostics_.report(Diagnostics::Kind::Unimplemented, key, message);
}

}  // namespace sim
