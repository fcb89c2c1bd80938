// Where a block's signals are under its AFIO_MAPR remap field (RM0008 §9.3
// "Alternate function I/O and debug configuration": USART1, USART3, I2C1,
// TIM2 and TIM3 remapping): value 0 is the row's own pins in the chip's
// table, every other value its pins here. A signal is wired to each pin it can
// be on, and only the pin its block's remap names carries it: as an output it
// answers high (off) on the others, and an input hears only that pin.
#pragma once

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
// ... as the AFIO has it now.
std::optional<Pin> currentPin(const Block& row, const char* signal, const Afio& afio);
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
