// Where a block's signals are under its AFIO_MAPR remap field (RM0008 §9.3
// "Alternate function I/O and debug configuration": USART1, USART3, I2C1,
// TIM2 and TIM3 remapping): value 0 is the row's own pins in the chip's
// table, every other value its pins here. A signal is wired to each pin it can
// be on, and only the pin its block's remap names carries it: as an output it
// answers high (off) on the others, and an input hears only that pin.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "sim/core/block.h"
#include "sim/periph/afio.h"
#include "sim/periph/gpio.h"

namespace sim {

// The GPIO port of a letter, or null for a port the chip has no model of.
using PortOf = std::function<GpioPort*(char)>;

// The pin `signal` of the block is on under `remap`; none if the block has no such signal.
std::optional<Pin> remappedPin(const Block& row, const char* signal, uint32_t remap);

// Where one signal of a block is, as the AFIO has it now: the remap field and
// the pin each of its values puts the signal on are looked up once, so that
// asking costs a register read (the pins are asked at every bit a USART sends).
class SignalRoute {
public:
    SignalRoute(const Block& row, const char* signal, const Afio& afio);

    std::optional<Pin> current() const { return pins_[afio_->remap(field_)]; }
    bool isOn(char port, unsigned number) const
    {
        const std::optional<Pin> pin = current();
        return pin && pin->port == port && pin->number == number;
    }

private:
    const Afio* afio_;
    const FieldSpec* field_;
    std::array<std::optional<Pin>, 4> pins_;  // by remap value: no field is wider than two bits
};

// Every pin the signal can be on, the row's own first.
std::vector<Pin> possiblePins(const Block& row, const char* signal);

// `output` (true = high) as the alternate function of the pin the signal is
// on. Returns what the block calls when its output may have changed; a remap
// calls it too.
std::function<void()> connectRemappableOutput(const Block& row, const char* signal, Afio& afio, const PortOf& portOf,
                                              std::function<bool()> output);
// `listener` hears the level changes of the pin the signal is on, while that
// pin is configured as an input.
void connectRemappableInput(const Block& row, const char* signal, const Afio& afio, const PortOf& portOf,
                            std::function<void(bool)> listener);

}  // namespace sim
