#include "sim/core/peripheral.h"

#include <utility>

namespace sim {

Peripheral::Peripheral(std::string name, std::vector<RegisterSpec> layout, ModelContext& context)
    : regs_(name, std::move(layout), context.diagnostics), name_(std::move(name)), context_(context)
{
}

void Peripheral::reset() { regs_.reset(); }

uint32_t Peripheral::busRead(uint32_t offset, unsigned size)
{
    const unsigned shift = (offset & 3) * 8;
    const uint32_t value = readRegister(offset & ~3u) >> shift;
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

void Peripheral::busWrite(uint32_t offset, unsigned size, uint32_t value)
{
    const unsigned shift = (offset & 3) * 8;
    const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    writeRegister(offset & ~3u, value << shift, lanes);
}

uint32_t Peripheral::readRegister(uint32_t offset) { return regs_.read(offset); }

void Peripheral::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    regs_.write(offset, value, laneMask);
}

void Peripheral::guestError(const std::string& key, const std::string& message)
{
    context_.diagnostics.report(Diagnostics::Kind::GuestError, name_ + "." + key, name_ + ": " + message);
}

}  // namespace sim
