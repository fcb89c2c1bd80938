#include "sim/chip/pin_remap.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

struct Remap {
    const char* block;
    uint32_t value;
    std::vector<Pin> pins;
};

// RM0008 §9.3.8 (USART), §9.3.9 (I2C1), §9.3.7 Tables 45 and 46 (TIM3, TIM2).
// USART3's full remap and TIM4's are on port D, which this package lacks.
const std::vector<Remap>& remaps()
{
    static const std::vector<Remap> table = {
        {"USART1", 1, {{"TX", 'B', 6}, {"RX", 'B', 7}}},
        {"USART3", 1, {{"TX", 'C', 10}, {"RX", 'C', 11}}},
        {"USART3", 3, {{"TX", 'D', 8}, {"RX", 'D', 9}}},
        {"I2C1", 1, {{"SCL", 'B', 8}, {"SDA", 'B', 9}}},
        {"TIM2", 1, {{"CH1", 'A', 15}, {"CH2", 'B', 3}, {"CH3", 'A', 2}, {"CH4", 'A', 3}}},
        {"TIM2", 2, {{"CH1", 'A', 0}, {"CH2", 'A', 1}, {"CH3", 'B', 10}, {"CH4", 'B', 11}}},
        {"TIM2", 3, {{"CH1", 'A', 15}, {"CH2", 'B', 3}, {"CH3", 'B', 10}, {"CH4", 'B', 11}}},
        {"TIM3", 2, {{"CH1", 'B', 4}, {"CH2", 'B', 5}, {"CH3", 'B', 0}, {"CH4", 'B', 1}}},
        {"TIM3", 3, {{"CH1", 'C', 6}, {"CH2", 'C', 7}, {"CH3", 'C', 8}, {"CH4", 'C', 9}}},
    };
    return table;
}

std::optional<Pin> signalIn(const std::vector<Pin>& pins, const char* signal)
{
    for (const Pin& pin : pins) {
        if (std::strcmp(pin.signal, signal) == 0) {
            return pin;
        }
    }
    return std::nullopt;
}

bool samePin(const Pin& a, const Pin& b) { return a.port == b.port && a.number == b.number; }

// An input is a pin whose MODE bits are 00 (RM0008 §9.2.1).
bool isInput(const GpioPort& port, unsigned pin) { return (port.configuration(pin) & 0x3) == 0; }

}  // namespace

std::optional<Pin> remappedPin(const Block& row, const char* signal, uint32_t remap)
{
    if (remap == 0) {
        return signalIn(row.pins, signal);
    }
    for (const Remap& each : remaps()) {
        if (std::strcmp(each.block, row.name) == 0 && each.value == remap) {
            return signalIn(each.pins, signal);
        }
    }
    return std::nullopt;  // a reserved value (TIM3_REMAP 01) leaves the signal on no pin
}

SignalRoute::SignalRoute(const Block& row, const char* signal, const Afio& afio)
    : afio_(&afio), field_(Afio::remapField(row.name))
{
    if (field_ != nullptr && field_->width > 2) {
        throw std::logic_error(std::string(row.name) + "'s remap field is wider than a route holds");
    }
    const uint32_t values = field_ != nullptr ? 1u << field_->width : 1;
    for (uint32_t value = 0; value < values; value++) {
        pins_[value] = remappedPin(row, signal, value);
    }
}

std::vector<Pin> possiblePins(const Block& row, const char* signal)
{
    std::vector<Pin> pins;
    const auto add = [&pins](const std::optional<Pin>& pin) {
        if (!pin) {
            return;
        }
        for (const Pin& known : pins) {
            if (samePin(known, *pin)) {
                return;
            }
        }
        pins.push_back(*pin);
    };
    add(signalIn(row.pins, signal));
    for (const Remap& each : remaps()) {
        if (std::strcmp(each.block, row.name) == 0) {
            add(signalIn(each.pins, signal));
        }
    }
    return pins;
}

std::function<void()> connectRemappableOutput(const Block& row, const char* signal, Afio& afio, const PortOf& portOf,
                                              std::function<bool()> output)
{
    std::vector<std::pair<GpioPort*, unsigned>> pins;
    for (const Pin& pin : possiblePins(row, signal)) {
        GpioPort* port = portOf(pin.port);
        if (port == nullptr) {
            continue;
        }
        port->connectAlternateFunction(pin.number, [route = SignalRoute(row, signal, afio), pin, output] {
            return !route.isOn(pin.port, pin.number) || output();
        });
        pins.emplace_back(port, pin.number);
    }
    std::function<void()> changed = [pins] {
        for (const auto& [port, number] : pins) {
            port->alternateFunctionChanged(number);
        }
    };
    afio.onRemap(changed);
    return changed;
}

void connectRemappableInput(const Block& row, const char* signal, const Afio& afio, const PortOf& portOf,
                            std::function<void(bool)> listener)
{
    for (const Pin& pin : possiblePins(row, signal)) {
        GpioPort* port = portOf(pin.port);
        if (port == nullptr) {
            continue;
        }
        port->onLevelChange([route = SignalRoute(row, signal, afio), pin, port, listener](unsigned number, bool level) {
            if (number == pin.number && isInput(*port, number) && route.isOn(pin.port, pin.number)) {
                listener(level);
            }
        });
    }
}

}  // namespace sim
