// The emulated board: an STM32F103C8 (chip.h, built from its table) on one
// clock, and what the board puts around it: the pins' wiring, an I2C bus on
// I2C1's pins (PB6/PB7, or PB8/PB9 remapped) with an MPU-6050, a second bus on
// PB10/PB11 (I2C2's) with nothing on it, a serial terminal on USART1's TX
// (PA9, or PB6 remapped) that collects the
// console (USART2 and USART3 frames are only in the trace of their pins), the LED on PC13, the faults injected at the bus and at the device
// as the options say, and the trace of the wires. This is the library under
// the command-line tool; tests drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/pin_option.h"
#include "sim/board/signal_trace.h"
#include "sim/bus/i2c_bus.h"
#include "sim/bus/i2c_device_port.h"
#include "sim/chip/chip.h"
#include "sim/core/diagnostics.h"
#include "sim/core/scheduler.h"
#include "sim/core/status.h"
#include "sim/cpu/cpu.h"
#include "sim/cpu/dwt.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/scb.h"
#include "sim/cpu/sys_tick.h"
#include "sim/devices/faulty_device.h"
#include "sim/devices/mpu6050.h"
#include "sim/periph/adc.h"
#include "sim/periph/afio.h"
#include "sim/periph/exti.h"
#include "sim/periph/flash_interface.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/gpio.h"
#include "sim/periph/i2c.h"
#include "sim/periph/independent_watchdog.h"
#include "sim/periph/rcc.h"
#include "sim/periph/usart.h"

namespace sim {

class CompetingMaster;
class MisplacedStart;

// The chip's options (clocks, the device signature) and the board's.
struct BoardOptions : ChipOptions {
    bool device = true;            // an MPU-6050 on the bus
    bool deviceAd0High = false;    // at 0x69 instead of 0x68
    FaultyDevice::Faults deviceFaults;
    bool sdaStuckLow = false;      // SDA held low from power-up
    bool competingMaster = false;  // another master wins the first arbitration
    bool misplacedStart = false;   // a START glitch inside the first byte
    std::ostream* diagnostics = nullptr;  // where guest errors and unmodelled accesses are reported
    // How many pin changes signals() keeps for the caller; onSignalChange()
    // sees every one regardless. 0 keeps none (the command streams them).
    size_t keptPinChanges = 1'000'000;
    // A parked firmware whose interrupts can still come ends its run once
    // the board has been quiet this long (see Board::runToPark); 0 runs on
    // to the time limit.
    Time parkQuiet = fromSeconds(1);
};

class Board {
public:
    enum class End { Parked, Fault, TimeLimit, Breakpoint, Watchpoint, Stepped };
    struct Outcome {
        End end;
        std::string message;
        uint32_t dataAddress = 0;  // Watchpoint: the watched address accessed
        Cpu::WatchKind watchKind = Cpu::WatchKind::Access;
        // Where the run ended; for a park, the moment the board went quiet.
        Time time = 0;
        uint64_t instructions = 0;
        uint64_t cycles = 0;
    };

    explicit Board(BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A fault of the fault table (fault_option.h) injected while the board
    // runs (a debugger's `monitor fault`), in effect from now on. A power-up
    // condition (the crystal's) is refused.
    Status injectFault(const std::string& fault);

    // Writes the image into flash and resets the board, as a programmer would.
    Status load(const std::string& elfPath);
    // Power-on reset: every model, the debug blocks included.
    void reset();

    // Runs the firmware until it parks for good, or it faults, or `limit` of
    // board time has passed in total. The core parks when, in Thread mode, it
    // branches to itself or sleeps (WFI, WFE). The run ends there once the
    // console output has left the USART and no enabled interrupt can come any
    // more (or PRIMASK/FAULTMASK hold them all), or else once the board has
    // been quiet for BoardOptions::parkQuiet: no pin, USART frame or bus line
    // changed. Until then it runs on, interrupts and all. While the
    // independent watchdog counts, or a pin change set with
    // schedulePinLevels() is still to come, a park ends nothing: the
    // watchdog's reset restarts the firmware. A parked outcome
    // gives the moment the board went quiet: the later of the first park and
    // the last change, with the instructions executed and the cycles taken by then.
    Outcome runToPark(Time limit);
    // Runs for `duration`, or until `address` is about to execute.
    Outcome runFor(Time duration);
    Outcome runUntil(uint32_t address, Time limit);
    Outcome runUntil(const std::string& symbol, Time limit);
    // One instruction, or the entry into an exception that falls due first.
    Outcome step(Time limit);
    // A circuit outside the chip on an input pin (a button, a sensor's
    // interrupt output): from now on the pin reads `level`, and its edges
    // reach the EXTI. The board's own wires (the I2C lines, USART1 TX, the
    // LED) are refused.
    Status setPinLevel(const Pin& pin, bool level);
    // ... each change at its board time (now or later); a run does not end
    // at a park while changes are still to come.
    Status schedulePinLevels(const PinSchedule& schedule);

    // A circuit outside the chip holding an analog input of ADC1 (PA0..PA7,
    // PB0, PB1) at `volts` (0 to VDDA, 3.3 V) from now on. An input with no
    // voltage set reads the level setPinLevel() drives on it (0 V or 3.3 V),
    // or else 0 V.
    Status setPinVoltage(const Pin& pin, double volts);

    // Lets `duration` pass with the core halted and the peripherals running.
    void haltFor(Time duration) { cpu().halt(cpu().now() + duration); }

    // Calls a firmware function (by demangled or mangled name) with word
    // arguments in Thread mode and returns r0, or why it did not return.
    StatusOr<uint32_t> call(const std::string& function, const std::vector<uint32_t>& args,
                            Time limit = fromMilliseconds(100));

    std::optional<ElfSymbol> symbol(const std::string& name) const;
    uint32_t symbolAddress(const std::string& name) const;  // throws std::out_of_range if unknown
    uint32_t read32(uint32_t address) const;
    uint16_t read16(uint32_t address) const;
    uint8_t read8(uint32_t address) const;
    void write32(uint32_t address, uint32_t value);
    void write16(uint32_t address, uint16_t value);
    void write8(uint32_t address, uint8_t value);
    std::vector<uint8_t> readBytes(uint32_t address, size_t size) const;
    void writeBytes(uint32_t address, const std::vector<uint8_t>& bytes);

    Time now() const { return chip_.cpu().now(); }
    uint64_t instructions() const { return chip_.cpu().instructions(); }
    uint64_t cycles() const { return chip_.cpu().cycles(); }
    bool ledLit() const;

    // What came out.
    const std::string& console() const { return console_; }
    // The board time at which each console byte's frame ended.
    const std::vector<Time>& consoleTimes() const { return consoleTimes_; }
    const std::vector<I2cRecord>& i2cRecords() const { return devicePort_.records(); }
    const SignalTrace& signals() const { return *signals_; }
    void onSignalChange(SignalTrace::Listener listener) { signals_->onChange(std::move(listener)); }
    const Diagnostics& diagnostics() const { return diagnostics_; }

    // The parts, to inspect or to put into a chosen state.
    Chip& chip() { return chip_; }
    Cpu& cpu() { return chip_.cpu(); }
    Scheduler& scheduler() { return scheduler_; }
    Rcc& rcc() { return chip_.rcc(); }
    Nvic& nvic() { return chip_.nvic(); }
    Scb& scb() { return chip_.scb(); }
    SysTick& sysTick() { return chip_.sysTick(); }
    Dwt& dwt() { return chip_.dwt(); }
    FlashInterface& flashInterface() { return chip_.model<FlashInterface>("FLASH"); }
    GpioPort& gpio(char port) { return chip_.model<GpioPort>(std::string("GPIO") + port); }
    Afio& afio() { return chip_.model<Afio>("AFIO"); }
    Exti& exti() { return chip_.model<Exti>("EXTI"); }
    IndependentWatchdog& iwdg() { return chip_.model<IndependentWatchdog>("IWDG"); }
    Usart& usart1() { return usart1_; }
    Adc& adc1() { return chip_.model<Adc>("ADC1"); }
    GeneralPurposeTimer& tim2() { return chip_.model<GeneralPurposeTimer>("TIM2"); }
    I2c& i2c1() { return i2c1_; }
    I2cBus& i2cBus() { return i2cBus_; }
    // I2C2's bus on PB10/PB11: pull-ups and no device.
    I2cBus& i2c2Bus() { return i2c2Bus_; }
    I2cDevicePort& devicePort() { return devicePort_; }
    Mpu6050* mpu6050() { return mpu6050_; }
    const ElfImage& image() const { return image_; }

    // The model of a block of the chip's table, by the table's name; none
    // for a block without a model.
    Peripheral* modelOf(const std::string& block) const { return chip_.model(block); }

private:
    void wire();
    void wireFirstI2cBus();
    // The pins I2C1 can be on read the bus anew.
    void readBusBack();
    void wireSecondI2cBus();
    void tracePins();
    void injectFaults(const BoardOptions& faults);
    Outcome outcome(const Cpu::Result& result);
    // The park rule (runToPark) and what it watches.
    Time parkEndsFrom(Time now);
    void noteActivity();
    void applyDuePinLevels();
    uint32_t pinMicrovolts(const Pin& pin) const;

    // The levels outside circuits set on input pins, and those still to come.
    struct ScheduledLevel {
        Time at;
        Pin pin;
        bool level;
    };
    std::vector<std::pair<Pin, bool>> drivenPins_;
    std::vector<std::pair<Pin, uint32_t>> pinVoltages_;  // in microvolts
    std::vector<ScheduledLevel> pinSchedule_;  // by time, earliest first

    BoardOptions options_;
    Scheduler scheduler_;
    Diagnostics diagnostics_;
    ModelContext context_;
    Chip chip_;
    // The chip's models the board wires to its pins.
    Usart& usart1_;
    I2c& i2c1_;
    I2cBus i2cBus_;
    I2cDevicePort devicePort_;
    std::unique_ptr<I2cDevice> device_;
    FaultyDevice* faultyDevice_ = nullptr;
    Mpu6050* mpu6050_ = nullptr;
    std::unique_ptr<CompetingMaster> competingMaster_;
    std::unique_ptr<MisplacedStart> misplacedStart_;
    const Pin& scl_;
    const Pin& sda_;
    const Pin& tx_;
    I2cBus::DriverId pinScl_;
    I2cBus::DriverId pinSda_;
    std::vector<std::pair<GpioPort*, unsigned>> busPins_;  // every pin I2C1's lines can be on
    std::vector<Usart*> transmitters_;  // every USART whose frames the park rule waits for
    I2cBus i2c2Bus_;
    struct Moment {
        Time time = 0;
        uint64_t instructions = 0;
        uint64_t cycles = 0;
    };
    std::optional<Moment> firstPark_;  // since the last reset
    Moment lastActivity_;              // the last pin, USART frame or bus change
    std::unique_ptr<SignalTrace> signals_;
    std::string console_;
    std::vector<Time> consoleTimes_;
    ElfImage image_;
    Timer pinTimer_;
};

}  // namespace sim
