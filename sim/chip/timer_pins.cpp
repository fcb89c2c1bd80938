#include "sim/chip/timer_pins.h"

#include <string>

#include "sim/core/register_file.h"

namespace sim {

void connectTimerPins(GeneralPurposeTimer& timer, const Block& row, Afio& afio, const PortOf& portOf)
{
    for (unsigned channel = 0; channel < GeneralPurposeTimer::kChannels; channel++) {
        const char* signal = keptName("CH" + std::to_string(channel + 1));
        // A channel that does not drive leaves the pin to the other sources.
        const std::function<void()> changed = connectRemappableOutput(row, signal, afio, portOf, [&timer, channel] {
            return !timer.channelDrives(channel) || timer.channelOutput(channel);
        });
        timer.onOutputChange(changed);
        connectRemappableInput(row, signal, afio, portOf,
                               [&timer, channel](bool level) { timer.inputChanged(channel, level); });
    }
}

}  // namespace sim
