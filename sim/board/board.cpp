#include "sim/board/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/board/fault_option.h"
#include "sim/chip/pin_remap.h"
#include "sim/bus/competing_master.h"
#include "sim/bus/misplaced_start.h"

namespace sim {

namespace {

// The Blue Pill's LED, lit when PC13 pulls it low.
constexpr Pin kLed{"LED", 'C', 13};

// The competing master runs at the firmware's 5 kHz.
constexpr Time kCompetingHalfPeriod = fromMicroseconds(100);

// A block's pin from its row in the chip's table.
const Pin& pinOf(const char* block, const char* signal)
{
    for (const Pin& pin : stm32f103::block(block).pins) {
        if (std::string(pin.signal) == signal) {
            return pin;
        }
    }
    throw std::logic_error(std::string("the chip's table has no pin ") + block + " " + signal);
}

// Whether the signal is on pin `number` of `port` now (a remap may leave it on none).
bool carries(const SignalRoute& route, const GpioPort& port, unsigned number)
{
    return route.isOn(port.name()[4], number);
}

std::string pinName(const Pin& pin, const char* block)
{
    return std::string("P") + pin.port + std::to_string(pin.number) + " (" + block + " " + pin.signal + ")";
}

}  // namespace

Board::Board(BoardOptions options)
    : options_(options),
      diagnostics_(options.diagnostics),
      context_{scheduler_, diagnostics_},
      chip_(context_, options),
      usart1_(chip_.model<Usart>("USART1")),
      i2c1_(chip_.model<I2c>("I2C1")),
      devicePort_(i2cBus_, scheduler_),
      scl_(pinOf("I2C1", "SCL")),
      sda_(pinOf("I2C1", "SDA")),
      tx_(pinOf("USART1", "TX")),
      pinScl_(i2cBus_.addDriver(pinName(scl_, "I2C1"))),
      pinSda_(i2cBus_.addDriver(pinName(sda_, "I2C1"))),
      transmitters_{&usart1_},
      pinTimer_(scheduler_, [this] { applyDuePinLevels(); })
{
    if (options.device) {
        auto mpu = std::make_unique<Mpu6050>(options.deviceAd0High);
        mpu6050_ = mpu.get();
        // Wrapped even when healthy, so that a fault can be injected later;
        // without faults the wrapper passes everything through.
        auto faulty = std::make_unique<FaultyDevice>(std::move(mpu), options.deviceFaults);
        faultyDevice_ = faulty.get();
        device_ = std::move(faulty);
        devicePort_.attach(*device_);
    }
    if (options.sdaStuckLow) {
        i2cBus_.drive(i2cBus_.addDriver("stuck SDA"), I2cBus::Line::Sda, true);
    }
    if (options.competingMaster) {
        competingMaster_ = std::make_unique<CompetingMaster>(i2cBus_, scheduler_, kCompetingHalfPeriod);
    }
    if (options.misplacedStart) {
        misplacedStart_ = std::make_unique<MisplacedStart>(i2cBus_, scheduler_);
    }
    wire();
    cpu().setSymbolizer([this](uint32_t address) { return image_.describe(address); });
    reset();
}

Board::~Board() = default;

// Every GPIO pin but the board's own four wires (the I2C lines, USART1 TX,
// the LED) is a wire of the trace named after the pin, following its level.
void Board::tracePins()
{
    const auto boardWire = [this](char port, unsigned pin) {
        for (const Pin* own : {&scl_, &sda_, &tx_, &kLed}) {
            if (own->port == port && own->number == pin) {
                return true;
            }
        }
        return false;
    };
    for (const Block& row : stm32f103::blocks()) {
        auto* port = dynamic_cast<GpioPort*>(chip_.model(row.name));
        if (port == nullptr) {
            continue;
        }
        const char letter = row.name[4];
        std::array<SignalTrace::Signal, GpioPort::kPins> wires{};
        for (unsigned pin = 0; pin < GpioPort::kPins; pin++) {
            if (!boardWire(letter, pin)) {
                wires[pin] = signals_->add(std::string("P") + letter + std::to_string(pin), port->level(pin));
            }
        }
        port->onLevelChange([this, boardWire, letter, wires](unsigned pin, bool level) {
            if (!boardWire(letter, pin)) {
                signals_->set(scheduler_.now(), wires[pin], level);
            }
        });
    }
}


// The board around the chip: the I2C bus on I2C1's pins, the terminal on
// USART1's TX, the LED, the trace of the wires, and the park rule. The bus
// and the terminal follow their signals when AFIO_MAPR remaps them (I2C1 to
// PB8/PB9, USART1 to PB6/PB7): the board is wired the way the firmware
// expects.
void Board::wire()
{
    adc1().connectInputs([this](const Pin& pin) { return pinMicrovolts(pin); });

    Afio& afio = this->afio();
    const PortOf portOf = [this](char letter) { return dynamic_cast<GpioPort*>(chip_.model(std::string("GPIO") + letter)); };
    wireFirstI2cBus();

    // USART1 TX; the terminal's receiver pulls PA9 up.
    const Block& usartRow = stm32f103::block("USART1");
    usart1_.onTxChange(connectRemappableOutput(usartRow, "TX", afio, portOf, [this] { return usart1_.txLevel(); }));
    GpioPort& txPort = gpio(tx_.port);
    txPort.connectExternal(tx_.number, [this, &txPort] { return txPort.drive(tx_.number) != GpioPort::Drive::Low; });
    const SignalRoute txRoute(usartRow, "TX", afio);
    usart1_.onFrameSent([this, txRoute, portOf](uint16_t data) {
        noteActivity();
        const std::optional<Pin> tx = txRoute.current();
        if (tx && portOf(tx->port)->alternateFunctionOutput(tx->number)) {
            console_.push_back(static_cast<char>(data & 0xFF));
            consoleTimes_.push_back(scheduler_.now());
        }
    });

    // USART2 and USART3 drive their TX pins as USART1 drives PA9: their
    // frames are in the waveform, as the wires of those pins (PA2, PB10).
    // Nothing else on the board receives them; stdout is USART1's alone.
    for (const char* name : {"USART2", "USART3"}) {
        Usart& usart = chip_.model<Usart>(name);
        usart.onTxChange(connectRemappableOutput(stm32f103::block(name), "TX", afio, portOf,
                                                 [&usart] { return usart.txLevel(); }));
        usart.onFrameSent([this](uint16_t) { noteActivity(); });
        transmitters_.push_back(&usart);
    }

    wireSecondI2cBus();

    signals_ = std::make_unique<SignalTrace>(i2cBus_.scl(), i2cBus_.sda(), true, false, options_.keptPinChanges);
    i2cBus_.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        noteActivity();
        i2c1_.busChanged(before.scl, before.sda, after.scl, after.sda);
        signals_->set(scheduler_.now(), SignalTrace::Scl, after.scl);
        signals_->set(scheduler_.now(), SignalTrace::Sda, after.sda);
        readBusBack();
    });
    tracePins();
    // The TX wire is the line of the pin USART1 sends on.
    for (const Pin& pin : possiblePins(usartRow, "TX")) {
        GpioPort& port = gpio(pin.port);
        port.onDriveChange([this, txRoute, &port](unsigned number, GpioPort::Drive drive) {
            noteActivity();
            if (carries(txRoute, port, number)) {
                signals_->set(scheduler_.now(), SignalTrace::Tx, drive != GpioPort::Drive::Low);
            }
        });
    }
    afio.onRemap([this, txRoute, portOf] {
        const std::optional<Pin> tx = txRoute.current();
        if (tx) {
            signals_->set(scheduler_.now(), SignalTrace::Tx, portOf(tx->port)->drive(tx->number) != GpioPort::Drive::Low);
        }
    });
    gpio(kLed.port).onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        noteActivity();
        if (pin == kLed.number) {
            signals_->set(scheduler_.now(), SignalTrace::Led, drive == GpioPort::Drive::Low);
        }
    });
    i2c1_.busChanged(true, true, i2cBus_.scl(), i2cBus_.sda());

    chip_.onReset([this] {
        firstPark_.reset();
        noteActivity();
    });
    cpu().setParkRule([this](Time now) { return parkEndsFrom(now); });
}

// I2C1 open-drain onto the bus with the MPU-6050, on the pins AFIO_MAPR puts
// SCL and SDA on; those pins read the bus back, the others their own level.
void Board::wireFirstI2cBus()
{
    Afio& afio = this->afio();
    const PortOf portOf = [this](char letter) { return dynamic_cast<GpioPort*>(chip_.model(std::string("GPIO") + letter)); };
    const Block& row = stm32f103::block("I2C1");
    const std::function<void()> sclChanged =
        connectRemappableOutput(row, "SCL", afio, portOf, [this] { return i2c1_.sclOutput(); });
    const std::function<void()> sdaChanged =
        connectRemappableOutput(row, "SDA", afio, portOf, [this] { return i2c1_.sdaOutput(); });
    i2c1_.onOutputChange([sclChanged, sdaChanged] {
        sclChanged();
        sdaChanged();
    });
    struct BusLine {
        const char* signal;
        I2cBus::Line line;
        I2cBus::DriverId driver;
        SignalRoute route;
    };
    const std::vector<BusLine> lines = {{"SCL", I2cBus::Line::Scl, pinScl_, SignalRoute(row, "SCL", afio)},
                                        {"SDA", I2cBus::Line::Sda, pinSda_, SignalRoute(row, "SDA", afio)}};
    std::vector<GpioPort*> ports;
    for (const BusLine& line : lines) {
        for (const Pin& pin : possiblePins(row, line.signal)) {
            GpioPort& port = gpio(pin.port);
            port.connectExternal(pin.number, [this, &port, line, pin] {
                if (!carries(line.route, port, pin.number)) {
                    return port.ownLevel(pin.number);
                }
                return line.line == I2cBus::Line::Scl ? i2cBus_.scl() : i2cBus_.sda();
            });
            busPins_.emplace_back(&port, pin.number);
            if (std::find(ports.begin(), ports.end(), &port) == ports.end()) {
                ports.push_back(&port);
            }
        }
    }
    const auto driveBus = [this, lines](const GpioPort& port, unsigned pin, GpioPort::Drive drive) {
        for (const BusLine& line : lines) {
            if (carries(line.route, port, pin)) {
                i2cBus_.drive(line.driver, line.line, drive == GpioPort::Drive::Low);
            }
        }
    };
    for (GpioPort* port : ports) {
        port->onDriveChange([this, port, driveBus](unsigned pin, GpioPort::Drive drive) {
            noteActivity();
            driveBus(*port, pin, drive);
        });
    }
    // A remap hands the bus from the old pins' drives to the new ones'.
    afio.onRemap([this, portOf, driveBus, lines] {
        for (const BusLine& line : lines) {
            const std::optional<Pin> pin = line.route.current();
            GpioPort* port = pin ? portOf(pin->port) : nullptr;
            if (port != nullptr) {
                driveBus(*port, pin->number, port->drive(pin->number));
            } else {
                i2cBus_.drive(line.driver, line.line, false);
            }
        }
        readBusBack();
    });
}

void Board::readBusBack()
{
    for (const auto& [port, pin] : busPins_) {
        port->externalChanged(pin);
    }
}

// I2C2 open-drain onto a bus of its own, with its pull-ups and no device:
// an address sent there is not acknowledged. Its lines are in the waveform
// as the wires of PB10 and PB11; USART3's TX frames, on the same PB10, pull
// the same line.
void Board::wireSecondI2cBus()
{
    I2c& i2c2 = chip_.model<I2c>("I2C2");
    const Pin& scl = pinOf("I2C2", "SCL");
    const Pin& sda = pinOf("I2C2", "SDA");
    const I2cBus::DriverId sclDriver = i2c2Bus_.addDriver(pinName(scl, "I2C2"));
    const I2cBus::DriverId sdaDriver = i2c2Bus_.addDriver(pinName(sda, "I2C2"));
    GpioPort& port = gpio(scl.port);
    // PB10 is USART3's TX as well: the port ANDs the two outputs.
    port.connectAlternateFunction(scl.number, [&i2c2] { return i2c2.sclOutput(); });
    port.connectAlternateFunction(sda.number, [&i2c2] { return i2c2.sdaOutput(); });
    port.connectExternal(scl.number, [this] { return i2c2Bus_.scl(); });
    port.connectExternal(sda.number, [this] { return i2c2Bus_.sda(); });
    i2c2.onOutputChange([&port, scl, sda] {
        port.alternateFunctionChanged(scl.number);
        port.alternateFunctionChanged(sda.number);
    });
    port.onDriveChange([this, scl, sda, sclDriver, sdaDriver](unsigned pin, GpioPort::Drive drive) {
        if (pin == scl.number) {
            i2c2Bus_.drive(sclDriver, I2cBus::Line::Scl, drive == GpioPort::Drive::Low);
        } else if (pin == sda.number) {
            i2c2Bus_.drive(sdaDriver, I2cBus::Line::Sda, drive == GpioPort::Drive::Low);
        }
    });
    i2c2Bus_.addListener([this, &i2c2, &port, scl, sda](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        noteActivity();
        i2c2.busChanged(before.scl, before.sda, after.scl, after.sda);
        port.externalChanged(scl.number);
        port.externalChanged(sda.number);
    });
    i2c2.busChanged(true, true, i2c2Bus_.scl(), i2c2Bus_.sda());
}

void Board::reset() { chip_.reset(); }

void Board::noteActivity() { lastActivity_ = Moment{scheduler_.now(), cpu().instructions(), cpu().cycles()}; }

// The park rule: called whenever the core, in Thread mode, branches to
// itself or sleeps. Returns the board time from which the park ends the run.
Time Board::parkEndsFrom(Time now)
{
    if (!firstPark_) {
        firstPark_ = Moment{now, cpu().instructions(), cpu().cycles()};
    }
    for (const Usart* usart : transmitters_) {
        if (usart->transmitting()) {
            return kNever;  // serial output has not left yet: its frames are events
        }
    }
    if (pinTimer_.pending() || iwdg().running()) {
        return kNever;  // a circuit outside will still change a pin, or the watchdog reset the chip
    }
    if (scheduler_.nextEventTime() == kNever || !chip_.interruptCanCome()) {
        return now;  // nothing can happen any more
    }
    if (options_.parkQuiet == 0) {
        return kNever;
    }
    return std::max(firstPark_->time, lastActivity_.time) + options_.parkQuiet;
}

Status Board::setPinLevel(const Pin& pin, bool level)
{
    for (const Pin* own : {&scl_, &sda_, &tx_, &kLed}) {
        if (own->port == pin.port && own->number == pin.number) {
            return Status::error(std::string("P") + pin.port + std::to_string(pin.number) +
                                 " is wired on the board (" + own->signal + ")");
        }
    }
    GpioPort& port = gpio(pin.port);
    size_t index = 0;
    while (index < drivenPins_.size() &&
           (drivenPins_[index].first.port != pin.port || drivenPins_[index].first.number != pin.number)) {
        index++;
    }
    if (index == drivenPins_.size()) {
        // Connected at the level the pin has, so that the change below is an edge.
        drivenPins_.emplace_back(pin, port.level(pin.number));
        port.connectExternal(pin.number, [this, index] { return drivenPins_[index].second; });
    }
    drivenPins_[index].second = level;
    port.externalChanged(pin.number);
    noteActivity();
    ++context_.stateChanges;
    return Status::ok();
}

Status Board::setPinVoltage(const Pin& pin, double volts)
{
    const std::vector<Pin>& inputs = stm32f103::block("ADC1").pins;
    const bool analog = std::any_of(inputs.begin(), inputs.end(), [&pin](const Pin& input) {
        return input.port == pin.port && input.number == pin.number;
    });
    const std::string name = std::string("P") + pin.port + std::to_string(pin.number);
    if (!analog) {
        return Status::error(name + " is not an analog input of ADC1 (PA0..PA7, PB0, PB1)");
    }
    // VDDA bounds what a pin can be held at.
    if (!(volts >= 0.0 && std::llround(volts * 1e6) <= Adc::kReferenceMicrovolts)) {
        return Status::error(name + " cannot be held outside 0 to 3.3 V");
    }
    const auto microvolts = static_cast<uint32_t>(std::llround(volts * 1e6));
    ++context_.stateChanges;
    for (auto& held : pinVoltages_) {
        if (held.first.port == pin.port && held.first.number == pin.number) {
            held.second = microvolts;
            return Status::ok();
        }
    }
    pinVoltages_.emplace_back(pin, microvolts);
    return Status::ok();
}

uint32_t Board::pinMicrovolts(const Pin& pin) const
{
    const auto same = [&pin](const auto& entry) { return entry.first.port == pin.port && entry.first.number == pin.number; };
    const auto held = std::find_if(pinVoltages_.begin(), pinVoltages_.end(), same);
    if (held != pinVoltages_.end()) {
        return held->second;
    }
    const auto driven = std::find_if(drivenPins_.begin(), drivenPins_.end(), same);
    return driven != drivenPins_.end() && driven->second ? Adc::kReferenceMicrovolts : 0;
}

Status Board::schedulePinLevels(const PinSchedule& schedule)
{
    if (schedule.changes.empty()) {
        return Status::ok();
    }
    for (const PinLevelChange& change : schedule.changes) {
        if (change.at < now()) {
            return Status::error("a pin change at a board time already past");
        }
    }
    const Status wired = setPinLevel(schedule.pin, gpio(schedule.pin.port).level(schedule.pin.number));
    if (!wired.isOk()) {
        return wired;
    }
    for (const PinLevelChange& change : schedule.changes) {
        const ScheduledLevel entry{change.at, schedule.pin, change.level};
        const auto later = std::upper_bound(pinSchedule_.begin(), pinSchedule_.end(), entry,
                                            [](const ScheduledLevel& a, const ScheduledLevel& b) { return a.at < b.at; });
        pinSchedule_.insert(later, entry);
    }
    pinTimer_.scheduleAt(pinSchedule_.front().at);
    return Status::ok();
}

void Board::applyDuePinLevels()
{
    while (!pinSchedule_.empty() && pinSchedule_.front().at <= scheduler_.now()) {
        const ScheduledLevel due = pinSchedule_.front();
        pinSchedule_.erase(pinSchedule_.begin());
        setPinLevel(due.pin, due.level);
    }
    if (!pinSchedule_.empty()) {
        pinTimer_.scheduleAt(pinSchedule_.front().at);
    }
}

Status Board::injectFault(const std::string& fault)
{
    const Fault* kind = faultNamed(fault);
    if (kind != nullptr && kind->powerUpOnly) {
        return Status::error(std::string(kind->name) + " is a power-up condition: give it as --fault " + kind->name);
    }
    BoardOptions faults;
    const Status applied = applyFault(fault, faults);
    if (!applied.isOk()) {
        return applied;
    }
    const FaultyDevice::Faults& f = faults.deviceFaults;
    if ((f.nackAddress || f.nackRegister || f.stretchAfterRegister > 0) && faultyDevice_ == nullptr) {
        return Status::error("there is no device on the bus to misbehave");
    }
    injectFaults(faults);
    return Status::ok();
}

void Board::injectFaults(const BoardOptions& faults)
{
    const FaultyDevice::Faults& f = faults.deviceFaults;
    if (f.nackAddress || f.nackRegister || f.stretchAfterRegister > 0) {
        faultyDevice_->addFaults(f);
    }
    if (faults.sdaStuckLow) {
        i2cBus_.drive(i2cBus_.addDriver("stuck SDA"), I2cBus::Line::Sda, true);
    }
    if (faults.competingMaster && !competingMaster_) {
        competingMaster_ = std::make_unique<CompetingMaster>(i2cBus_, scheduler_, kCompetingHalfPeriod);
    }
    if (faults.misplacedStart && !misplacedStart_) {
        misplacedStart_ = std::make_unique<MisplacedStart>(i2cBus_, scheduler_);
    }
    ++context_.stateChanges;
}

Status Board::load(const std::string& elfPath)
{
    StatusOr<ElfImage> image = ElfImage::load(elfPath, Cpu::kFlashBase, Cpu::kFlashSize);
    if (!image.isOk()) {
        return image.status();
    }
    for (const ElfImage::Segment& segment : image->segments()) {
        cpu().writeFlash(segment.address, segment.bytes);
    }
    image_ = std::move(image.value());
    reset();
    return Status::ok();
}

Board::Outcome Board::outcome(const Cpu::Result& result)
{
    Outcome ended{End::Fault, result.message};
    switch (result.stop) {
    case Cpu::Stop::Parked: ended.end = End::Parked; break;
    case Cpu::Stop::TimeLimit: ended.end = End::TimeLimit; break;
    case Cpu::Stop::Breakpoint: ended.end = End::Breakpoint; break;
    case Cpu::Stop::Watchpoint:
        ended.end = End::Watchpoint;
        ended.dataAddress = result.dataAddress;
        ended.watchKind = result.watchKind;
        break;
    case Cpu::Stop::Stepped: ended.end = End::Stepped; break;
    case Cpu::Stop::CallReturned: ended.message = "returned to the call trap outside a call"; break;
    case Cpu::Stop::Fault: break;
    }
    ended.time = now();
    ended.instructions = instructions();
    ended.cycles = cycles();
    return ended;
}

Board::Outcome Board::runToPark(Time limit)
{
    cpu().setStopOnPark(true);
    Outcome ended = outcome(cpu().run(limit));
    if (ended.end == End::Parked) {
        const Moment& quiet = lastActivity_.time > firstPark_->time ? lastActivity_ : *firstPark_;
        ended.time = quiet.time;
        ended.instructions = quiet.instructions;
        ended.cycles = quiet.cycles;
    }
    return ended;
}

Board::Outcome Board::runFor(Time duration)
{
    cpu().setStopOnPark(false);
    return outcome(cpu().run(cpu().now() + duration));
}

Board::Outcome Board::step(Time limit)
{
    cpu().setStopOnPark(false);
    return outcome(cpu().step(limit));
}

Board::Outcome Board::runUntil(uint32_t address, Time limit)
{
    cpu().setStopOnPark(false);
    return outcome(cpu().run(cpu().now() + limit, address & ~1u));
}

Board::Outcome Board::runUntil(const std::string& symbolName, Time limit)
{
    return runUntil(symbolAddress(symbolName), limit);
}

StatusOr<uint32_t> Board::call(const std::string& function, const std::vector<uint32_t>& args, Time limit)
{
    const std::optional<ElfSymbol> target = image_.find(function);
    if (!target || !target->function) {
        return Status::error("no function " + function + " in the image");
    }
    return cpu().call(target->address, args, limit);
}

std::optional<ElfSymbol> Board::symbol(const std::string& name) const { return image_.find(name); }

uint32_t Board::symbolAddress(const std::string& name) const
{
    const std::optional<ElfSymbol> found = image_.find(name);
    if (!found) {
        throw std::out_of_range("no symbol " + name + " in the image");
    }
    return found->address;
}

std::vector<uint8_t> Board::readBytes(uint32_t address, size_t size) const
{
    std::vector<uint8_t> bytes(size);
    if (!chip_.cpu().readMemory(address, bytes.data(), size)) {
        throw std::out_of_range("cannot read board memory");
    }
    return bytes;
}

void Board::writeBytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    if (!cpu().writeMemory(address, bytes.data(), bytes.size())) {
        throw std::out_of_range("cannot write board memory");
    }
}

uint32_t Board::read32(uint32_t address) const
{
    const std::vector<uint8_t> b = readBytes(address, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t Board::read16(uint32_t address) const
{
    const std::vector<uint8_t> b = readBytes(address, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint8_t Board::read8(uint32_t address) const { return readBytes(address, 1)[0]; }

void Board::write32(uint32_t address, uint32_t value)
{
    writeBytes(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

void Board::write16(uint32_t address, uint16_t value)
{
    writeBytes(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

void Board::write8(uint32_t address, uint8_t value) { writeBytes(address, {value}); }

bool Board::ledLit() const { return signals_->level(SignalTrace::Led); }

}  // namespace sim
