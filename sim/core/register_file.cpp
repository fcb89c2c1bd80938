#include "sim/core/register_file.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sim {

RegisterFile::RegisterFile(std::string block, std::vector<RegisterSpec> layout, Diagnostics& diagnostics)
    : block_(std::move(block)), diagnostics_(diagnostics)
{
    for (RegisterSpec& declaration : layout) {
        Slot slot;
        for (const FieldSpec& field : declaration.fields) {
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
                slot.softwareWritable |= mask;
                slot.unmodelled |= mask;
                break;
            }
        }
        slot.declaration = std::move(declaration);
        slots_.push_back(std::move(slot));
    }
    reset();
}

void RegisterFile::reset()
{
    for (Slot& slot : slots_) {
        slot.value = slot.resetValue;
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

Field RegisterFile::field(const char* registerName, const char* fieldName)
{
    for (const Slot& slot : slots_) {
        if (std::strcmp(slot.declaration.name, registerName) != 0) {
            continue;
        }
        for (const FieldSpec& declared : slot.declaration.fields) {
            if (std::strcmp(declared.name, fieldName) == 0) {
                return Field(*this, slot.declaration.offset, declared);
            }
        }
    }
    throw std::logic_error(block_ + " declares no field " + registerName + "." + fieldName);
}

uint32_t RegisterFile::armed(uint32_t offset) const
{
    const Slot* slot = find(offset);
    return slot != nullptr ? slot->armed : 0;
}

uint32_t Field::value() const { return (file_->get(offset_) & mask_) >> lsb_; }

void Field::set(bool on) { file_->assign(offset_, mask_, on); }

void Field::assign(uint32_t value)
{
    file_->set(offset_, (file_->get(offset_) & ~mask_) | ((value << lsb_) & mask_));
}

bool Field::armed() const { return (file_->armed(offset_) & mask_) != 0; }

RegisterFile::Slot* RegisterFile::find(uint32_t offset)
{
    for (Slot& slot : slots_) {
        if (slot.declaration.offset == offset) {
            return &slot;
        }
    }
    return nullptr;
}

const RegisterFile::Slot* RegisterFile::find(uint32_t offset) const
{
    return const_cast<RegisterFile*>(this)->find(offset);
}

uint32_t RegisterFile::get(uint32_t offset) const
{
    const Slot* slot = find(offset);
    return slot != nullptr ? slot->value : 0;
}

void RegisterFile::set(uint32_t offset, uint32_t value)
{
    if (Slot* slot = find(offset)) {
        slot->value = value & slot->implemented;
        slot->armed &= slot->value;  // a flag that falls is disarmed
    }
}

void RegisterFile::assign(uint32_t offset, uint32_t mask, bool on)
{
    const uint32_t value = get(offset);
    set(offset, on ? value | mask : value & ~mask);
}

uint32_t RegisterFile::read(uint32_t offset)
{
    Slot* slot = find(offset);
    if (slot == nullptr) {
        reportUnmodelledOffset(offset, "read");
        return 0;
    }
    slot->armed |= slot->value & slot->sequence;
    return slot->value & ~slot->writeOnly;
}

RegisterFile::WriteResult RegisterFile::write(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    Slot* slot = find(offset);
    if (slot == nullptr) {
        reportUnmodelledOffset(offset, "write");
        return {0, 0, value & laneMask};
    }
    const uint32_t written = value & laneMask;
    const uint32_t before = slot->value;
    uint32_t after = (before & ~(slot->softwareWritable & laneMask)) | (written & slot->softwareWritable);
    after &= ~(~value & slot->clearOn0 & laneMask);
    after &= ~(value & slot->clearOn1 & laneMask);
    after &= ~slot->writeOnly;
    slot->value = after;

    // Writing 1s to reserved bits is the usual idiom for rc_w0 registers
    // ("write 1 has no effect"), so it is only reported elsewhere.
    if ((written & ~slot->implemented) != 0 && slot->clearOn0 == 0) {
        char message[160];
        std::snprintf(message, sizeof message, "%s %s: write of 0x%08x sets reserved bits 0x%08x", block_.c_str(),
                      slot->declaration.name, written, written & ~slot->implemented);
        diagnostics_.report(Diagnostics::Kind::GuestError, block_ + "." + slot->declaration.name + ".reserved", message);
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
            const std::string name = block_ + " " + slot.declaration.name + "." + field.name;
            diagnostics_.report(Diagnostics::Kind::Unimplemented, name, name + " is not modelled");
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
