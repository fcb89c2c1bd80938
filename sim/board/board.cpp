#include "sim/board/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/bus/competing_master.h"
#include "sim/bus/misplaced_start.h"

namespace sim {

namespace {

constexpr uint32_t kScsBase = 0xE000E000;
constexpr uint32_t kScsSize = 0x1000;
constexpr uint32_t kNvicStart = Nvic::kBase - kScsBase;
constexpr uint32_t kNvicEnd = 0x4F0;
constexpr uint32_t kStir = 0xF00;
constexpr uint32_t kScbStart = Scb::kBase - kScsBase;
constexpr uint32_t kScbEnd = 0xD40;
constexpr uint32_t kSysTickStart = SysTick::kBase - kScsBase;
constexpr uint32_t kDemcr = Dwt::kDemcrAddress - kScsBase;

// System memory (the ST boot loader, 2 KB) ends with the device electronic
// signature: F_SIZE at 0x1FFFF7E0, U_ID at 0x1FFFF7E8 (RM0008 §30). The
// option bytes follow at 0x1FFFF800 (RM0008 §3.3.3, 16 bytes), mapped in a
// whole 1 KB page, as a chip that left the factory unprotected has them: RDP
// 0xA5 (level 0), USER, Data and WRP bytes 0xFF, each byte followed by its
// complement (PM0075 §2.5).
constexpr uint32_t kSystemMemoryBase = 0x1FFFF000;
constexpr uint32_t kSystemMemorySize = 0xC00;
constexpr uint32_t kFlashSizeOffset = 0x7E0;
constexpr uint32_t kUniqueIdOffset = 0x7E8;
constexpr uint32_t kOptionBytesOffset = 0x800;
constexpr std::array<uint32_t, 4> kOptionBytes = {0x00FF5AA5, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};

// Bit-band regions and their aliases (PM0056 §2.2.5).
constexpr uint32_t kSramAlias = 0x22000000;
constexpr uint32_t kPeripheralBase = 0x40000000;
constexpr uint32_t kPeripheralSize = 0x100000;
constexpr uint32_t kPeripheralAlias = 0x42000000;

// The debug block's cycle counter, mapped like a chip block without a clock gate.
const stm32f103::Block kDwtBlock{"DWT", Dwt::kBase, Dwt::kSize, std::nullopt, {}, {}};

// The Blue Pill's LED, lit when PC13 pulls it low.
constexpr stm32f103::Pin kLed{"LED", 'C', 13};

// The competing master runs at the firmware's 5 kHz.
constexpr Time kCompetingHalfPeriod = fromMicroseconds(100);

bool alternateFunctionOutput(uint32_t configuration) { return (configuration & 0x3) != 0 && (configuration & 0x8) != 0; }

// A block's pin from its row in the chip's table.
const stm32f103::Pin& pinOf(const char* block, const char* signal)
{
    for (const stm32f103::Block& row : stm32f103::blocks()) {
        for (const stm32f103::Pin& pin : row.pins) {
            if (std::string(row.name) == block && std::string(pin.signal) == signal) {
                return pin;
            }
        }
    }
    throw std::logic_error(std::string("the chip's table has no pin ") + block + " " + signal);
}

std::string pinName(const stm32f103::Pin& pin, const char* block)
{
    return std::string("P") + pin.port + std::to_string(pin.number) + " (" + block + " " + pin.signal + ")";
}

}  // namespace

Board::Board(BoardOptions options)
    : options_(options),
      diagnostics_(options.diagnostics),
      context_{scheduler_, diagnostics_},
      rcc_(context_, options.clocks),
      flash_(context_),
      gpioA_('A', context_),
      gpioB_('B', context_),
      gpioC_('C', context_),
      afio_(context_),
      exti_(context_),
      usart1_(context_, rcc_),
      tim2_(context_, rcc_),
      i2c1_(context_, rcc_),
      nvic_(context_),
      scb_(context_, nvic_),
      sysTick_(context_, nvic_),
      dwt_(context_),
      cpu_(std::make_unique<Cpu>(context_, nvic_, scb_)),
      devicePort_(bus_, scheduler_),
      scl_(pinOf("I2C1", "SCL")),
      sda_(pinOf("I2C1", "SDA")),
      tx_(pinOf("USART1", "TX")),
      pinScl_(bus_.addDriver(pinName(scl_, "I2C1"))),
      pinSda_(bus_.addDriver(pinName(sda_, "I2C1"))),
      models_{&rcc_, &flash_, &tim2_, &i2c1_, &afio_, &exti_, &gpioA_, &gpioB_, &gpioC_, &usart1_}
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
        bus_.drive(bus_.addDriver("stuck SDA"), I2cBus::Line::Sda, true);
    }
    if (options.competingMaster) {
        competingMaster_ = std::make_unique<CompetingMaster>(bus_, scheduler_, kCompetingHalfPeriod);
    }
    if (options.misplacedStart) {
        misplacedStart_ = std::make_unique<MisplacedStart>(bus_, scheduler_);
    }
    wire();
    cpu_->setSymbolizer([this](uint32_t address) { return image_.describe(address); });
    reset();
}

Board::~Board() = default;

GpioPort& Board::gpio(char port)
{
    switch (port) {
    case 'A': return gpioA_;
    case 'B': return gpioB_;
    case 'C': return gpioC_;
    default: throw std::out_of_range(std::string("no GPIO port ") + port);
    }
}

void Board::wire()
{
    // Every block of the chip from its row: mapped, clock-gated, reset by its
    // RCC line and wired to the NVIC when it has a model; mapped as an
    // unmodelled region when it has none.
    rcc_.onClockChange([this] { clockChanged(); });
    for (const stm32f103::Block& block : stm32f103::blocks()) {
        Peripheral* model = modelOf(block.name);
        if (model == nullptr) {
            mapUnmodelled(block);
            continue;
        }
        mapModel(block, *model);
        if (block.gate && block.gate->bus != stm32f103::Bus::Ahb) {
            rcc_.onPeripheralReset(block.gate->bus, block.gate->bit, [model] { model->reset(); });
        }
        const std::vector<InterruptLine*> lines = model->interruptLines();
        for (size_t i = 0; i < lines.size() && i < block.irqs.size(); i++) {
            const unsigned irq = block.irqs[i];
            lines[i]->connect([this, irq](bool level) { nvic_.setIrqLine(irq, level); });
            interruptSources_[irq] = InterruptSource{model, i};
        }
    }
    mapSystemControlSpace();

    // I2C1 open-drain onto the bus; the pins read the bus back.
    GpioPort& i2cPort = gpio(scl_.port);
    i2cPort.connectAlternateFunction(scl_.number, [this] { return i2c1_.sclOutput(); });
    i2cPort.connectAlternateFunction(sda_.number, [this] { return i2c1_.sdaOutput(); });
    i2cPort.connectExternal(scl_.number, [this] { return bus_.scl(); });
    i2cPort.connectExternal(sda_.number, [this] { return bus_.sda(); });
    i2c1_.onOutputChange([&i2cPort] { i2cPort.alternateFunctionChanged(); });
    i2cPort.onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        noteActivity();
        if (pin == scl_.number) {
            bus_.drive(pinScl_, I2cBus::Line::Scl, drive == GpioPort::Drive::Low);
        } else if (pin == sda_.number) {
            bus_.drive(pinSda_, I2cBus::Line::Sda, drive == GpioPort::Drive::Low);
        }
    });

    // USART1 TX; the terminal's receiver pulls the line up.
    GpioPort& txPort = gpio(tx_.port);
    txPort.connectAlternateFunction(tx_.number, [this] { return usart1_.txLevel(); });
    txPort.connectExternal(tx_.number, [this, &txPort] { return txPort.drive(tx_.number) != GpioPort::Drive::Low; });
    usart1_.onTxChange([&txPort] { txPort.alternateFunctionChanged(); });
    usart1_.onFrameSent([this, &txPort](uint16_t data) {
        noteActivity();
        if (alternateFunctionOutput(txPort.configuration(tx_.number))) {
            console_.push_back(static_cast<char>(data & 0xFF));
            consoleTimes_.push_back(scheduler_.now());
        }
    });

    signals_ = std::make_unique<SignalTrace>(
        std::array<bool, SignalTrace::kSignalCount>{bus_.scl(), bus_.sda(), true, false}, options_.keptPinChanges);
    bus_.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        noteActivity();
        i2c1_.busChanged(before.scl, before.sda, after.scl, after.sda);
        signals_->set(scheduler_.now(), SignalTrace::Scl, after.scl);
        signals_->set(scheduler_.now(), SignalTrace::Sda, after.sda);
    });
    txPort.onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        noteActivity();
        if (pin == tx_.number) {
            signals_->set(scheduler_.now(), SignalTrace::Tx, drive != GpioPort::Drive::Low);
        }
    });
    gpio(kLed.port).onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        noteActivity();
        if (pin == kLed.number) {
            signals_->set(scheduler_.now(), SignalTrace::Led, drive == GpioPort::Drive::Low);
        }
    });
    i2c1_.busChanged(true, true, bus_.scl(), bus_.sda());

    mapModel(kDwtBlock, dwt_);
    mapSystemMemory();
    cpu_->mapBitBand(kSramAlias, Cpu::kSramBase, Cpu::kSramSize);
    cpu_->mapBitBand(kPeripheralAlias, kPeripheralBase, kPeripheralSize);
    scb_.onSystemResetRequest([this] { cpu_->requestSystemReset(); });
    cpu_->setSystemReset([this] { systemReset(); });
    cpu_->setParkRule([this](Time now) { return parkEndsFrom(now); });
}

void Board::mapSystemMemory()
{
    systemMemory_.assign(kSystemMemorySize, 0);
    const uint16_t flashSize = options_.flashSizeKb;
    std::memcpy(&systemMemory_[kFlashSizeOffset], &flashSize, sizeof flashSize);
    std::memcpy(&systemMemory_[kUniqueIdOffset], options_.uniqueId.data(), sizeof options_.uniqueId);
    std::memcpy(&systemMemory_[kOptionBytesOffset], kOptionBytes.data(), sizeof kOptionBytes);
    cpu_->mapReadOnly(kSystemMemoryBase, systemMemory_);
}

Peripheral* Board::modelOf(const std::string& block) const
{
    for (Peripheral* model : models_) {
        if (model->name() == block) {
            return model;
        }
    }
    return nullptr;
}

// A peripheral whose RCC clock is off reads 0 and ignores writes (RM0008 RCC
// clock enable registers).
bool Board::clocked(const stm32f103::Block& block, const char* access)
{
    if (!block.gate || rcc_.clockEnabled(block.gate->bus, block.gate->bit)) {
        return true;
    }
    const std::string name = block.name;
    diagnostics_.report(Diagnostics::Kind::GuestError, name + ".unclocked",
                        name + ": " + access + " while its RCC clock is off (reads 0, writes ignored)");
    return false;
}

// One held in reset by its RCC reset bit keeps its reset state, so writes to
// it are lost too.
void Board::mapModel(const stm32f103::Block& block, Peripheral& model)
{
    const auto heldInReset = [this, &block] { return block.gate && rcc_.heldInReset(block.gate->bus, block.gate->bit); };
    cpu_->mapIo(Cpu::IoRegion{block.base, block.size,
                              [this, &block, &model](uint32_t offset, unsigned size) {
                                  return clocked(block, "read") ? model.busRead(offset, size) : 0u;
                              },
                              [this, &block, &model, heldInReset](uint32_t offset, unsigned size, uint32_t value) {
                                  if (clocked(block, "write") && !heldInReset()) {
                                      model.busWrite(offset, size, value);
                                  }
                              },
                              [this, &block, &model](uint32_t offset) {
                                  const bool on = !block.gate || rcc_.clockEnabled(block.gate->bus, block.gate->bit);
                                  return on ? model.debuggerRead(offset) : 0u;
                              },
                              // Lost like the firmware's, but not the firmware's error.
                              [this, &block, &model, heldInReset](uint32_t offset, unsigned size, uint32_t value) {
                                  const bool on = !block.gate || rcc_.clockEnabled(block.gate->bus, block.gate->bit);
                                  if (on && !heldInReset()) {
                                      model.busWrite(offset, size, value);
                                  }
                              }});
}

// A block the board has no model of reads 0 and drops writes, and its first
// access is reported with its name (as QEMU's unimplemented devices do), so
// firmware that touches it runs on and a test can see that it did.
void Board::mapUnmodelled(const stm32f103::Block& block)
{
    const auto report = [this, &block](uint32_t offset, const char* access) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "%s (0x%08x..0x%08x) is not modelled: reads give 0, writes are dropped (first access: %s of 0x%08x)",
                      block.name, block.base, block.base + block.size - 1, access, block.base + offset);
        diagnostics_.report(Diagnostics::Kind::Unimplemented, block.name, message);
    };
    cpu_->mapIo(Cpu::IoRegion{block.base, block.size,
                              [this, &block, report](uint32_t offset, unsigned) {
                                  report(offset, "read");
                                  clocked(block, "read");
                                  return 0u;
                              },
                              [this, &block, report](uint32_t offset, unsigned, uint32_t) {
                                  report(offset, "write");
                                  clocked(block, "write");
                              },
                              // A debugger's accesses are not the firmware's: nothing to report.
                              [](uint32_t) { return 0u; }, [](uint32_t, unsigned, uint32_t) {}});
}

// 0xE000E000..0xE000EFFF: SysTick, the NVIC, the SCB and DEMCR are modelled;
// the rest of the space (ICTR, ACTLR, MPU, the other debug registers) reads 0
// and is reported when the firmware touches it.
void Board::mapSystemControlSpace()
{
    // The model at an offset of the space, and the offset within it.
    const auto modelAt = [this](uint32_t offset) -> std::pair<Peripheral*, uint32_t> {
        if ((offset >= kNvicStart && offset < kNvicEnd) || offset == kStir) {
            return {&nvic_, offset - kNvicStart};
        }
        if (offset >= kScbStart && offset < kScbEnd) {
            return {&scb_, offset - kScbStart};
        }
        if (offset - kSysTickStart < SysTick::kSize) {
            return {&sysTick_, offset - kSysTickStart};
        }
        return {nullptr, 0};
    };
    const auto writeDemcr = [this](uint32_t offset, unsigned size, uint32_t value) {
        const unsigned shift = 8 * (offset & 3);
        const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
        dwt_.writeDemcr(value << shift, lanes);
    };
    const auto unmodelled = [this](uint32_t offset, const char* access) {
        char key[64];
        std::snprintf(key, sizeof key, "SCS@0x%03x", offset);
        char message[120];
        std::snprintf(message, sizeof message, "system control space register 0x%08x is not modelled (%s, reads 0)",
                      kScsBase + offset, access);
        diagnostics_.report(Diagnostics::Kind::Unimplemented, key, message);
    };
    cpu_->mapIo(Cpu::IoRegion{
        kScsBase, kScsSize,
        [this, modelAt, unmodelled](uint32_t offset, unsigned size) -> uint32_t {
            if (const auto [model, at] = modelAt(offset); model != nullptr) {
                return model->busRead(at, size);
            }
            if ((offset & ~3u) == kDemcr) {
                return dwt_.readDemcr() >> (8 * (offset & 3));
            }
            unmodelled(offset, "read");
            return 0;
        },
        [modelAt, writeDemcr, unmodelled](uint32_t offset, unsigned size, uint32_t value) {
            if (const auto [model, at] = modelAt(offset); model != nullptr) {
                model->busWrite(at, size, value);
            } else if ((offset & ~3u) == kDemcr) {
                writeDemcr(offset, size, value);
            } else {
                unmodelled(offset, "write");
            }
        },
        [this, modelAt](uint32_t offset) -> uint32_t {
            if (const auto [model, at] = modelAt(offset); model != nullptr) {
                return model->debuggerRead(at);
            }
            return offset == kDemcr ? dwt_.readDemcr() : 0;
        },
        [modelAt, writeDemcr](uint32_t offset, unsigned size, uint32_t value) {
            if (const auto [model, at] = modelAt(offset); model != nullptr) {
                model->busWrite(at, size, value);
            } else if ((offset & ~3u) == kDemcr) {
                writeDemcr(offset, size, value);
            }
        }});
}

void Board::clockChanged()
{
    cpu_->setCyclePeriod(rcc_.hclkPeriod());
    sysTick_.setHclkPeriod(rcc_.hclkPeriod());
    dwt_.setHclkPeriod(rcc_.hclkPeriod());
    tim2_.clockChanged();
    if (flash_.waitStates() < FlashInterface::requiredWaitStates(rcc_.sysclkHz())) {
        char message[120];
        std::snprintf(message, sizeof message, "SYSCLK %llu Hz with %u flash wait states; the manual requires %u",
                      static_cast<unsigned long long>(rcc_.sysclkHz()), flash_.waitStates(),
                      FlashInterface::requiredWaitStates(rcc_.sysclkHz()));
        diagnostics_.report(Diagnostics::Kind::GuestError, "FLASH.LATENCY", message);
    }
}

void Board::reset()
{
    dwt_.reset();
    systemReset();
}

void Board::systemReset()
{
    for (const stm32f103::Block& block : stm32f103::blocks()) {
        if (Peripheral* model = modelOf(block.name)) {
            model->reset();
        }
    }
    nvic_.reset();
    scb_.reset();
    sysTick_.reset();
    clockChanged();
    cpu_->reset();
    firstPark_.reset();
    noteActivity();
}

void Board::noteActivity() { lastActivity_ = Moment{scheduler_.now(), cpu_->instructions()}; }

// Whether an interrupt that the parked core would take can still come: an
// enabled line whose source may still raise it (sources_ from the chip's
// table; a block without a model raises nothing), or SysTick counting with
// TICKINT, at a priority above the running one (PRIMASK and FAULTMASK hold
// everything, BASEPRI what it masks).
bool Board::interruptCanCome() const
{
    const int running = nvic_.executionPriority(cpu_->masks());
    if (sysTick_.interruptMayCome() && nvic_.groupPriority(Nvic::SysTick) < running) {
        return true;
    }
    for (unsigned irq = 0; irq < interruptSources_.size(); irq++) {
        const unsigned exception = Nvic::FirstIrq + irq;
        if (!nvic_.enabled(exception) || nvic_.groupPriority(exception) >= running) {
            continue;
        }
        const InterruptSource& source = interruptSources_[irq];
        if (nvic_.pending(exception) || (source.model != nullptr && source.model->interruptMayRise(source.line))) {
            return true;
        }
    }
    return false;
}

// The park rule: called whenever the core, in Thread mode, branches to
// itself or sleeps. Returns the board time from which the park ends the run.
Time Board::parkEndsFrom(Time now)
{
    if (!firstPark_) {
        firstPark_ = Moment{now, cpu_->instructions()};
    }
    if (usart1_.transmitting()) {
        return kNever;  // the console output has not left yet: its frames are events
    }
    if (scheduler_.nextEventTime() == kNever || !interruptCanCome()) {
        return now;  // nothing can happen any more
    }
    if (options_.parkQuiet == 0) {
        return kNever;
    }
    return std::max(firstPark_->time, lastActivity_.time) + options_.parkQuiet;
}

Status Board::injectFaults(const BoardOptions& faults)
{
    if (faults.clocks.hseDead) {
        return Status::error("hse-dead is a power-up condition: give it as --fault hse-dead");
    }
    const FaultyDevice::Faults& f = faults.deviceFaults;
    if (f.nackAddress || f.nackRegister || f.stretchAfterRegister > 0) {
        if (faultyDevice_ == nullptr) {
            return Status::error("there is no device on the bus to misbehave");
        }
        faultyDevice_->addFaults(f);
    }
    if (faults.sdaStuckLow) {
        bus_.drive(bus_.addDriver("stuck SDA"), I2cBus::Line::Sda, true);
    }
    if (faults.competingMaster && !competingMaster_) {
        competingMaster_ = std::make_unique<CompetingMaster>(bus_, scheduler_, kCompetingHalfPeriod);
    }
    if (faults.misplacedStart && !misplacedStart_) {
        misplacedStart_ = std::make_unique<MisplacedStart>(bus_, scheduler_);
    }
    ++context_.stateChanges;
    return Status::ok();
}

Status Board::load(const std::string& elfPath)
{
    StatusOr<ElfImage> image = ElfImage::load(elfPath, Cpu::kFlashBase, Cpu::kFlashSize);
    if (!image.isOk()) {
        return image.status();
    }
    for (const ElfImage::Segment& segment : image->segments()) {
        cpu_->writeFlash(segment.address, segment.bytes);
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
    return ended;
}

Board::Outcome Board::runToPark(Time limit)
{
    cpu_->setStopOnPark(true);
    Outcome ended = outcome(cpu_->run(limit));
    if (ended.end == End::Parked) {
        const Moment& quiet = lastActivity_.time > firstPark_->time ? lastActivity_ : *firstPark_;
        ended.time = quiet.time;
        ended.instructions = quiet.instructions;
    }
    return ended;
}

Board::Outcome Board::runFor(Time duration)
{
    cpu_->setStopOnPark(false);
    return outcome(cpu_->run(cpu_->now() + duration));
}

Board::Outcome Board::step(Time limit)
{
    cpu_->setStopOnPark(false);
    return outcome(cpu_->step(limit));
}

Board::Outcome Board::runUntil(uint32_t address, Time limit)
{
    cpu_->setStopOnPark(false);
    return outcome(cpu_->run(cpu_->now() + limit, address & ~1u));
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
    return cpu_->call(target->address, args, limit);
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
    if (!cpu_->readMemory(address, bytes.data(), size)) {
        throw std::out_of_range("cannot read board memory");
    }
    return bytes;
}

void Board::writeBytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    if (!cpu_->writeMemory(address, bytes.data(), bytes.size())) {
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
