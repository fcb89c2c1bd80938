// A general-purpose timer's channels on their pins (RM0008 §9.3.7 "Timer
// alternate function remapping", Table 43): each output compare channel is the
// alternate function of its pin, and drives it while the pin is configured as
// an alternate-function output.
#pragma once

#include <functional>

#include "sim/core/block.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/gpio.h"

namespace sim {

// `portOf` gives the GPIO port of a letter, or null for a port the chip has no model of.
void connectTimerPins(GeneralPurposeTimer& timer, const Block& row, const std::function<GpioPort*(char)>& portOf);

}  // namespace sim
