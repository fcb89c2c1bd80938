// One GPIO port (RM0008 "General-purpose and alternate-function I/Os"): the
// 4-bit configuration of each pin in CRL/CRH, the output latch with its
// atomic set/reset registers, and the input register. A pin's drive follows
// its configuration: the latch for general-purpose outputs, the peripheral's
// output for alternate functions, nothing for inputs.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/peripheral.h"
#include "sim/core/notifier.h"

namespace sim {

class GpioPort : public Peripheral {
public:
    enum class Drive { Released, Low, High };

    static constexpr unsigned kPins = 16;

    GpioPort(ModelContext& context, const Block& row);

    void reset() override;

    // A peripheral's output on a pin in alternate-function mode (true = high).
    // Several peripherals can reach one pin (I2C1 SCL and TIM4 CH1 on PB6);
    // the chip expects one at a time to be enabled (RM0008 §9.1.4), so each
    // source that is off answers high and the pin takes the AND of them all.
    void connectAlternateFunction(unsigned pin, std::function<bool()> output);
    // The peripheral calls this whenever its output on `pin` may have changed.
    void alternateFunctionChanged(unsigned pin);
    // A circuit outside the chip that sets the pin's level (an I2C bus line).
    void connectExternal(unsigned pin, std::function<bool()> level);
    // The outside circuit changed the level it sets on `pin`.
    void externalChanged(unsigned pin);
    // Called with every change of a pin's drive; every listener is kept.
    void onDriveChange(Notifier<unsigned, Drive>::Listener listener) { driveChanged_.connect(std::move(listener)); }
    // Called with every change of a pin's level (as IDR would read it),
    // whether the chip or the outside circuit moved it.
    void onLevelChange(Notifier<unsigned, bool>::Listener listener) { levelChanged_.connect(std::move(listener)); }

    Drive drive(unsigned pin) const { return drives_[pin]; }
    bool level(unsigned pin) const;
    // The level without the outside circuit: the pin's own drive, or its pull.
    bool ownLevel(unsigned pin) const;
    uint32_t configuration(unsigned pin) const;  // the pin's CNF:MODE nibble
    // An output whose drive comes from the alternate function, not from ODR.
    bool alternateFunctionOutput(unsigned pin) const;

    uint32_t debuggerRead(uint32_t offset) const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    Drive computeDrive(unsigned pin) const;
    // The pin's drive worked out again, a change told to the drive's
    // listeners; its callers then tell the level it gives the pin.
    void updateDrive(unsigned pin);
    void updateDrives();
    void updateLevels();

    std::array<std::vector<std::function<bool()>>, kPins> alternateOutputs_{};
    std::array<std::function<bool()>, kPins> externalLevels_{};
    std::array<Drive, kPins> drives_{};
    std::array<bool, kPins> levels_{};
    Notifier<unsigned, Drive> driveChanged_;
    Notifier<unsigned, bool> levelChanged_;
};

}  // namespace sim
