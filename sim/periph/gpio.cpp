#include "sim/periph/gpio.h"

#include <string>

namespace sim {

namespace {

constexpr uint32_t CRL = 0x00;
constexpr uint32_t CRH = 0x04;
constexpr uint32_t IDR = 0x08;
constexpr uint32_t ODR = 0x0C;
constexpr uint32_t BSRR = 0x10;
constexpr uint32_t BRR = 0x14;
constexpr uint32_t LCKR = 0x18;

std::vector<FieldSpec> nibbles(unsigned firstPin)
{
    static const char* const names[16] = {"CNF_MODE0", "CNF_MODE1", "CNF_MODE2",  "CNF_MODE3",
                                          "CNF_MODE4", "CNF_MODE5", "CNF_MODE6",  "CNF_MODE7",
                                          "CNF_MODE8", "CNF_MODE9", "CNF_MODE10", "CNF_MODE11",
                                          "CNF_MODE12", "CNF_MODE13", "CNF_MODE14", "CNF_MODE15"};
    std::vector<FieldSpec> fields;
    for (unsigned i = 0; i < 8; i++) {
        fields.push_back({names[firstPin + i], 4 * i, 4, Access::ReadWrite, 0x4});  // floating input
    }
    return fields;
}

std::vector<RegisterSpec> layout()
{
    using A = Access;
    return {
        {CRL, "CRL", nibbles(0)},
        {CRH, "CRH", nibbles(8)},
        {IDR, "IDR", {{"IDR", 0, 16, A::ReadOnly}}},
        {ODR, "ODR", {{"ODR", 0, 16, A::ReadWrite}}},
        {BSRR, "BSRR", {{"BS", 0, 16, A::WriteOnly}, {"BR", 16, 16, A::WriteOnly}}},
        {BRR, "BRR", {{"BR", 0, 16, A::WriteOnly}}},
        {LCKR, "LCKR", {{"LCK", 0, 16, A::Unmodelled}, {"LCKK", 16, 1, A::Unmodelled}}},
    };
}

constexpr uint32_t kModeMask = 0x3;         // MODE: 00 input, else output speed
constexpr uint32_t kCnfOpenDrain = 0x4;     // output CNF bit 0
constexpr uint32_t kCnfAlternate = 0x8;     // output CNF bit 1
constexpr uint32_t kInputPull = 0x8;        // input CNF 10: pull-up/down by ODR

}  // namespace

GpioPort::GpioPort(char letter, ModelContext& context)
    : Peripheral(std::string("GPIO") + letter, layout(), context)
{
    drives_.fill(Drive::Released);
}

void GpioPort::reset()
{
    Peripheral::reset();
    updateDrives();
}

void GpioPort::connectAlternateFunction(unsigned pin, std::function<bool()> output)
{
    alternateOutputs_[pin] = std::move(output);
}

void GpioPort::connectExternal(unsigned pin, std::function<bool()> level) { externalLevels_[pin] = std::move(level); }

void GpioPort::alternateFunctionChanged() { updateDrives(); }

uint32_t GpioPort::configuration(unsigned pin) const
{
    const uint32_t cr = regs_.get(pin < 8 ? CRL : CRH);
    return (cr >> (4 * (pin % 8))) & 0xF;
}

GpioPort::Drive GpioPort::computeDrive(unsigned pin) const
{
    const uint32_t config = configuration(pin);
    if ((config & kModeMask) == 0) {
        return Drive::Released;  // input: the pull resistor is not a drive
    }
    bool high = (regs_.get(ODR) >> pin) & 1;
    if ((config & kCnfAlternate) != 0) {
        high = alternateOutputs_[pin] ? alternateOutputs_[pin]() : true;
    }
    if ((config & kCnfOpenDrain) != 0) {
        return high ? Drive::Released : Drive::Low;
    }
    return high ? Drive::High : Drive::Low;
}

void GpioPort::updateDrives()
{
    for (unsigned pin = 0; pin < kPins; pin++) {
        const Drive drive = computeDrive(pin);
        if (drive != drives_[pin]) {
            drives_[pin] = drive;
            if (listener_) {
                listener_(pin, drive);
            }
        }
    }
}

// Inputs read the pin: the outside circuit where there is one, otherwise the
// pin's own drive or, for an undriven input, its pull resistor. A floating
// input with nothing attached reads 0.
bool GpioPort::level(unsigned pin) const
{
    if (externalLevels_[pin]) {
        return externalLevels_[pin]();
    }
    switch (drives_[pin]) {
    case Drive::High: return true;
    case Drive::Low: return false;
    case Drive::Released: break;
    }
    const uint32_t config = configuration(pin);
    if ((config & kModeMask) != 0) {
        return true;  // released open-drain output: external pull-up assumed
    }
    return config == kInputPull && ((regs_.get(ODR) >> pin) & 1) != 0;
}

uint32_t GpioPort::readRegister(uint32_t offset) { return offset == IDR ? debuggerRead(IDR) : regs_.read(offset); }

// IDR samples the pins' levels.
uint32_t GpioPort::debuggerRead(uint32_t offset) const
{
    if (offset != IDR) {
        return regs_.get(offset);
    }
    uint32_t idr = 0;
    for (unsigned pin = 0; pin < kPins; pin++) {
        idr |= static_cast<uint32_t>(level(pin)) << pin;
    }
    return idr;
}

void GpioPort::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
    uint32_t odr = regs_.get(ODR);
    if (offset == BSRR) {
        odr &= ~(w.written >> 16);
        odr |= w.written & 0xFFFF;  // set wins over reset for the same pin
    } else if (offset == BRR) {
        odr &= ~(w.written & 0xFFFF);
    }
    regs_.set(ODR, odr);
    updateDrives();
}

}  // namespace sim
