#include "sim/periph/gpio.h"

namespace sim {

namespace {

using A = Access;

// CRL configures pins 0..7, CRH pins 8..15: four bits each, MODEy (00 input,
// otherwise an output and its speed) under CNFy. Reset: floating inputs.
constexpr Register CRL{0x00, "CRL"};
constexpr Register CRH{0x04, "CRH"};
constexpr const char* kModeNames[GpioPort::kPins] = {"MODE0", "MODE1", "MODE2",  "MODE3",  "MODE4",  "MODE5",
                                                     "MODE6", "MODE7", "MODE8",  "MODE9",  "MODE10", "MODE11",
                                                     "MODE12", "MODE13", "MODE14", "MODE15"};
constexpr const char* kCnfNames[GpioPort::kPins] = {"CNF0",  "CNF1",  "CNF2",  "CNF3",  "CNF4",  "CNF5",
                                                    "CNF6",  "CNF7",  "CNF8",  "CNF9",  "CNF10", "CNF11",
                                                    "CNF12", "CNF13", "CNF14", "CNF15"};
constexpr FieldSpec mode(unsigned pin) { return (pin < 8 ? CRL : CRH).field(kModeNames[pin], 4 * (pin % 8), 2, A::ReadWrite); }
constexpr FieldSpec cnf(unsigned pin)
{
    return (pin < 8 ? CRL : CRH).field(kCnfNames[pin], 4 * (pin % 8) + 2, 2, A::ReadWrite, 1);
}
// CNF of an output: bit 0 open-drain, bit 1 driven by the alternate function;
// of an input, 10 pulls up or down as ODR says.
constexpr uint32_t kCnfOpenDrain = 0b01;
constexpr uint32_t kCnfAlternate = 0b10;
constexpr uint32_t kCnfInputPull = 0b10;

constexpr Register IDR{0x08, "IDR"};
constexpr Register ODR{0x0C, "ODR"};
constexpr FieldSpec ODR_ODR = ODR.field("ODR", 0, 16, A::ReadWrite);
constexpr Register BSRR{0x10, "BSRR"};
constexpr FieldSpec BSRR_BS = BSRR.field("BS", 0, 16, A::WriteOnly);
constexpr FieldSpec BSRR_BR = BSRR.field("BR", 16, 16, A::WriteOnly);
constexpr Register BRR{0x14, "BRR"};
constexpr FieldSpec BRR_BR = BRR.field("BR", 0, 16, A::WriteOnly);
constexpr Register LCKR{0x18, "LCKR"};

std::vector<FieldSpec> configurationFields(unsigned firstPin)
{
    std::vector<FieldSpec> fields;
    for (unsigned pin = firstPin; pin < firstPin + 8; pin++) {
        fields.push_back(mode(pin));
        fields.push_back(cnf(pin));
    }
    return fields;
}

std::vector<RegisterSpec> layout()
{
    return {
        {CRL, configurationFields(0)},
        {CRH, configurationFields(8)},
        {IDR, {IDR.field("IDR", 0, 16, A::ReadOnly)}},
        {ODR, {ODR_ODR}},
        {BSRR, {BSRR_BS, BSRR_BR}},
        {BRR, {BRR_BR}},
        {LCKR, {LCKR.unmodelled("LCK", 0, 16, "the lock of the port's configuration"), LCKR.unmodelled("LCKK", 16, 1, "the lock of the port's configuration")}},
    };
}

bool odrBit(uint32_t odr, unsigned pin) { return ((ODR_ODR.in(odr) >> pin) & 1) != 0; }

}  // namespace

GpioPort::GpioPort(ModelContext& context, const Block& row) : Peripheral(row.name, layout(), context)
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
    alternateOutputs_[pin].push_back(std::move(output));
}

void GpioPort::connectExternal(unsigned pin, std::function<bool()> level)
{
    externalLevels_[pin] = std::move(level);
    levels_[pin] = this->level(pin);
}

void GpioPort::externalChanged(unsigned pin)
{
    const bool now = level(pin);
    if (now != levels_[pin]) {
        levels_[pin] = now;
        levelChanged_(pin, now);
    }
}

void GpioPort::alternateFunctionChanged(unsigned pin)
{
    updateDrive(pin);
    externalChanged(pin);
}

uint32_t GpioPort::configuration(unsigned pin) const
{
    return regs_.value(cnf(pin)) << mode(pin).width | regs_.value(mode(pin));
}

bool GpioPort::alternateFunctionOutput(unsigned pin) const
{
    return regs_.value(mode(pin)) != 0 && (regs_.value(cnf(pin)) & kCnfAlternate) != 0;
}

GpioPort::Drive GpioPort::computeDrive(unsigned pin) const
{
    if (regs_.value(mode(pin)) == 0) {
        return Drive::Released;  // input: the pull resistor is not a drive
    }
    const uint32_t config = regs_.value(cnf(pin));
    bool high = odrBit(regs_.get(ODR), pin);
    if ((config & kCnfAlternate) != 0) {
        high = true;
        for (const std::function<bool()>& output : alternateOutputs_[pin]) {
            high = output() && high;
        }
    }
    if ((config & kCnfOpenDrain) != 0) {
        return high ? Drive::Released : Drive::Low;
    }
    return high ? Drive::High : Drive::Low;
}

void GpioPort::updateDrive(unsigned pin)
{
    const Drive drive = computeDrive(pin);
    if (drive != drives_[pin]) {
        drives_[pin] = drive;
        driveChanged_(pin, drive);
    }
}

void GpioPort::updateDrives()
{
    for (unsigned pin = 0; pin < kPins; pin++) {
        updateDrive(pin);
    }
    updateLevels();
}

void GpioPort::updateLevels()
{
    for (unsigned pin = 0; pin < kPins; pin++) {
        externalChanged(pin);
    }
}

// Inputs read the pin: the outside circuit where there is one, otherwise the
// pin's own drive or, for an undriven input, its pull resistor. A floating
// input with nothing attached reads 0.
bool GpioPort::level(unsigned pin) const { return externalLevels_[pin] ? externalLevels_[pin]() : ownLevel(pin); }

bool GpioPort::ownLevel(unsigned pin) const
{
    switch (drives_[pin]) {
    case Drive::High: return true;
    case Drive::Low: return false;
    case Drive::Released: break;
    }
    if (regs_.value(mode(pin)) != 0) {
        return true;  // released open-drain output: external pull-up assumed
    }
    return regs_.value(cnf(pin)) == kCnfInputPull && odrBit(regs_.get(ODR), pin);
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
        odr &= ~BSRR_BR.in(w.written);
        odr |= BSRR_BS.in(w.written);  // set wins over reset for the same pin
    } else if (offset == BRR) {
        odr &= ~BRR_BR.in(w.written);
    }
    regs_.set(ODR, odr);
    updateDrives();
}

}  // namespace sim
