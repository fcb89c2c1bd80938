// A general-purpose timer's channels on their pins (RM0008 §9.3.7 "Timer
// alternate function remapping", Tables 44-46), wherever AFIO_MAPR puts
// them: each output compare channel is the alternate function of its pin,
// and drives it while the pin is configured as an alternate-function output;
// each pin configured as an input is its channel's TIx.
#pragma once

#include "sim/chip/pin_remap.h"
#include "sim/core/block.h"
#include "sim/periph/afio.h"
#include "sim/periph/general_purpose_timer.h"

namespace sim {

void connectTimerPins(GeneralPurposeTimer& timer, const Block& row, Afio& afio, const PortOf& portOf);

}  // namespace sim
