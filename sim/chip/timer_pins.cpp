#include "sim/chip/timer_pins.h"

#include <string>

namespace sim {

void connectTimerPins(GeneralPurposeTimer& timer, const Block& row, const std::function<GpioPort*(char)>& portOf)
{
    for (unsigned channel = 0; channel < GeneralPurposeTimer::kChannels; channel++) {
        const std::string signal = "CH" + std::to_string(channel + 1);
        for (const Pin& pin : row.pins) {
            GpioPort* port = signal == pin.signal ? portOf(pin.port) : nullptr;
            if (port == nullptr) {
                continue;
            }
            // A channel that does not drive leaves the pin to the other sources.
            port->connectAlternateFunction(pin.number, [&timer, channel] {
                return !timer.channelDrives(channel) || timer.channelOutput(channel);
            });
            timer.onOutputChange([port] { port->alternateFunctionChanged(); });
        }
    }
}

}  // namespace sim
