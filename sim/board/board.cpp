#include "sim/board/board.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/bus/competing_master.h"
#include "sim/bus/misplaced_start.h"

namespace sim {

namespace {

constexpr uint32_t kScsBase = 0xE000E000;
constexpr uint32_t kScsSize = 0x1000;
constexpr uint32_t kNvicStart = 0x100;
constexpr uint32_t kNvicEnd = 0x4F0;
constexpr uint32_t kStir = 0xF00;
constexpr uint32_t kScbStart = 0xD00;
constexpr uint32_t kScbEnd = 0xD40;
constexpr uint32_t kSysTickStart = SysTick::kBase - kScsBase;
constexpr uint32_t kDemcr = Dwt::kDemcrAddress - kScsBase;

// System memory (the ST boot loader, 2 KB) ends with the device electronic
// signature: F_SIZE at 0x1FFFF7E0, U_ID at 0x1FFFF7E8 (RM0008 §30).
constexpr uint32_t kSystemMemoryBase = 0x1FFFF000;
constexpr uint32_t kSystemMemorySize = 0x800;
constexpr uint32_t kFlashSizeOffset = 0x7E0;
constexpr uint32_t kUniqueIdOffset = 0x7E8;

// Bit-band regions and their aliases (PM0056 §2.2.5).
constexpr uint32_t kSramAlias = 0x22000000;
constexpr uint32_t kPeripheralBase = 0x40000000;
constexpr uint32_t kPeripheralSize = 0x100000;
constexpr uint32_t kPeripheralAlias = 0x42000000;

constexpr unsigned kPinScl = 6;   // PB6
constexpr unsigned kPinSda = 7;   // PB7
constexpr unsigned kPinTx = 9;    // PA9
constexpr unsigned kPinLed = 13;  // PC13

constexpr unsigned kIrqTim2 = 28;
constexpr unsigned kIrqI2c1Event = 31;
constexpr unsigned kIrqI2c1Error = 32;
constexpr unsigned kIrqUsart1 = 37;

// The competing master runs at the firmware's 5 kHz.
constexpr Time kCompetingHalfPeriod = fromMicroseconds(100);

bool alternateFunctionOutput(uint32_t configuration) { return (configuration & 0x3) != 0 && (configuration & 0x8) != 0; }

}  // namespace

Board::Board(BoardOptions options)
    : options_(options),
      diagnostics_(options.diagnostics),
      context_{scheduler_, diagnostics_},
      rcc_(context_, options.clocks),
      flash_(context_),
      gpioA_('A', GpioPort::kBaseA, context_),
      gpioB_('B', GpioPort::kBaseB, context_),
      gpioC_('C', GpioPort::kBaseC, context_),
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
      pinScl_(bus_.addDriver("PB6 (I2C1 SCL)")),
      pinSda_(bus_.addDriver("PB7 (I2C1 SDA)"))
{
    if (options.device) {
        auto mpu = std::make_unique<Mpu6050>(options.deviceAd0High);
        mpu6050_ = mpu.get();
        const FaultyDevice::Faults& f = options.deviceFaults;
        if (f.nackAddress || f.nackRegister || f.stretchAfterRegister > 0) {
            device_ = std::make_unique<FaultyDevice>(std::move(mpu), f);
        } else {
            device_ = std::move(mpu);
        }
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
    // Clocks and resets.
    rcc_.onClockChange([this] { clockChanged(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb2, 0, [this] { afio_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb2, 2, [this] { gpioA_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb2, 3, [this] { gpioB_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb2, 4, [this] { gpioC_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb2, 14, [this] { usart1_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb1, 0, [this] { tim2_.reset(); });
    rcc_.onPeripheralReset(Rcc::Bus::Apb1, 21, [this] { i2c1_.reset(); });

    // Interrupt requests.
    tim2_.interrupt().connect([this](bool level) { nvic_.setIrqLine(kIrqTim2, level); });
    i2c1_.eventInterrupt().connect([this](bool level) { nvic_.setIrqLine(kIrqI2c1Event, level); });
    i2c1_.errorInterrupt().connect([this](bool level) { nvic_.setIrqLine(kIrqI2c1Error, level); });
    usart1_.interrupt().connect([this](bool level) { nvic_.setIrqLine(kIrqUsart1, level); });
    for (size_t group = 0; group < Exti::kGroups.size(); group++) {
        const unsigned irq = Exti::kGroups[group].irq;
        exti_.interrupt(group).connect([this, irq](bool level) { nvic_.setIrqLine(irq, level); });
    }

    // I2C1 on PB6/PB7, open-drain onto the bus; the pins read the bus back.
    gpioB_.connectAlternateFunction(kPinScl, [this] { return i2c1_.sclOutput(); });
    gpioB_.connectAlternateFunction(kPinSda, [this] { return i2c1_.sdaOutput(); });
    gpioB_.connectExternal(kPinScl, [this] { return bus_.scl(); });
    gpioB_.connectExternal(kPinSda, [this] { return bus_.sda(); });
    i2c1_.onOutputChange([this] { gpioB_.alternateFunctionChanged(); });
    gpioB_.onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        if (pin == kPinScl) {
            bus_.drive(pinScl_, I2cBus::Line::Scl, drive == GpioPort::Drive::Low);
        } else if (pin == kPinSda) {
            bus_.drive(pinSda_, I2cBus::Line::Sda, drive == GpioPort::Drive::Low);
        }
    });

    // USART1 TX on PA9; the terminal's receiver pulls the line up.
    gpioA_.connectAlternateFunction(kPinTx, [this] { return usart1_.txLevel(); });
    gpioA_.connectExternal(kPinTx, [this] { return gpioA_.drive(kPinTx) != GpioPort::Drive::Low; });
    usart1_.onTxChange([this] { gpioA_.alternateFunctionChanged(); });
    usart1_.onFrameSent([this](uint16_t data) {
        if (alternateFunctionOutput(gpioA_.configuration(kPinTx))) {
            console_.push_back(static_cast<char>(data & 0xFF));
        }
    });

    signals_ = std::make_unique<SignalTrace>(
        std::array<bool, SignalTrace::kSignalCount>{bus_.scl(), bus_.sda(), true, false});
    bus_.addListener([this](const I2cBus::Levels& before, const I2cBus::Levels& after) {
        i2c1_.busChanged(before.scl, before.sda, after.scl, after.sda);
        signals_->set(scheduler_.now(), SignalTrace::Scl, after.scl);
        signals_->set(scheduler_.now(), SignalTrace::Sda, after.sda);
    });
    gpioA_.onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        if (pin == kPinTx) {
            signals_->set(scheduler_.now(), SignalTrace::Tx, drive != GpioPort::Drive::Low);
        }
    });
    gpioC_.onDriveChange([this](unsigned pin, GpioPort::Drive drive) {
        if (pin == kPinLed) {
            signals_->set(scheduler_.now(), SignalTrace::Led, drive == GpioPort::Drive::Low);
        }
    });
    i2c1_.busChanged(true, true, bus_.scl(), bus_.sda());

    // The memory map.
    mapPeripheral(tim2_, Rcc::Bus::Apb1, 0);
    mapPeripheral(i2c1_, Rcc::Bus::Apb1, 21);
    mapPeripheral(afio_, Rcc::Bus::Apb2, 0);
    mapPeripheral(exti_, std::nullopt, 0);
    mapPeripheral(gpioA_, Rcc::Bus::Apb2, 2);
    mapPeripheral(gpioB_, Rcc::Bus::Apb2, 3);
    mapPeripheral(gpioC_, Rcc::Bus::Apb2, 4);
    mapPeripheral(usart1_, Rcc::Bus::Apb2, 14);
    mapPeripheral(rcc_, std::nullopt, 0);
    mapPeripheral(flash_, std::nullopt, 0);
    mapSystemControlSpace();
    mapPeripheral(dwt_, std::nullopt, 0);
    mapSystemMemory();
    cpu_->mapBitBand(kSramAlias, Cpu::kSramBase, Cpu::kSramSize);
    cpu_->mapBitBand(kPeripheralAlias, kPeripheralBase, kPeripheralSize);
    scb_.onSystemResetRequest([this] { cpu_->requestSystemReset(); });
    cpu_->setSystemReset([this] { systemReset(); });
}

void Board::mapSystemMemory()
{
    systemMemory_.assign(kSystemMemorySize, 0);
    const uint16_t flashSize = options_.flashSizeKb;
    std::memcpy(&systemMemory_[kFlashSizeOffset], &flashSize, sizeof flashSize);
    std::memcpy(&systemMemory_[kUniqueIdOffset], options_.uniqueId.data(), sizeof options_.uniqueId);
    cpu_->mapReadOnly(kSystemMemoryBase, systemMemory_);
}

// A peripheral whose RCC clock is off reads 0 and ignores writes (RM0008 RCC
// clock enable registers); one held in reset by its RCC reset bit keeps its
// reset state, so writes to it are lost too.
void Board::mapPeripheral(Peripheral& peripheral, std::optional<Rcc::Bus> bus, unsigned enableBit)
{
    const auto clocked = [this, bus, enableBit, &peripheral](const char* access) {
        if (!bus || rcc_.clockEnabled(*bus, enableBit)) {
            return true;
        }
        diagnostics_.report(Diagnostics::Kind::GuestError, peripheral.name() + ".unclocked",
                            peripheral.name() + ": " + access + " while its RCC clock is off (reads 0, writes ignored)");
        return false;
    };
    const auto heldInReset = [this, bus, enableBit] { return bus && rcc_.heldInReset(*bus, enableBit); };
    cpu_->mapIo(Cpu::IoRegion{peripheral.base(), Peripheral::kBlockSize,
                              [&peripheral, clocked](uint32_t offset, unsigned size) {
                                  return clocked("read") ? peripheral.busRead(offset, size) : 0u;
                              },
                              [&peripheral, clocked, heldInReset](uint32_t offset, unsigned size, uint32_t value) {
                                  if (clocked("write") && !heldInReset()) {
                                      peripheral.busWrite(offset, size, value);
                                  }
                              }});
}

// 0xE000E000..0xE000EFFF: SysTick, the NVIC, the SCB and DEMCR are modelled;
// the rest of the space (ICTR, ACTLR, MPU, the other debug registers) reads 0
// and is reported.
void Board::mapSystemControlSpace()
{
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
        [this, unmodelled](uint32_t offset, unsigned size) -> uint32_t {
            if ((offset >= kNvicStart && offset < kNvicEnd) || offset == kStir) {
                return nvic_.busRead(offset - kNvicStart, size);
            }
            if (offset >= kScbStart && offset < kScbEnd) {
                return scb_.busRead(offset - kScbStart, size);
            }
            if (offset - kSysTickStart < SysTick::kSize) {
                return sysTick_.busRead(offset - kSysTickStart, size);
            }
            if ((offset & ~3u) == kDemcr) {
                return dwt_.readDemcr() >> (8 * (offset & 3));
            }
            unmodelled(offset, "read");
            return 0;
        },
        [this, unmodelled](uint32_t offset, unsigned size, uint32_t value) {
            if ((offset >= kNvicStart && offset < kNvicEnd) || offset == kStir) {
                nvic_.busWrite(offset - kNvicStart, size, value);
            } else if (offset >= kScbStart && offset < kScbEnd) {
                scb_.busWrite(offset - kScbStart, size, value);
            } else if (offset - kSysTickStart < SysTick::kSize) {
                sysTick_.busWrite(offset - kSysTickStart, size, value);
            } else if ((offset & ~3u) == kDemcr) {
                const unsigned shift = 8 * (offset & 3);
                const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
                dwt_.writeDemcr(value << shift, lanes);
            } else {
                unmodelled(offset, "write");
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
    for (Peripheral* p : std::initializer_list<Peripheral*>{&rcc_, &flash_, &gpioA_, &gpioB_, &gpioC_, &afio_, &exti_,
                                                            &usart1_, &tim2_, &i2c1_, &nvic_, &scb_, &sysTick_}) {
        p->reset();
    }
    clockChanged();
    cpu_->reset();
}

Status Board::load(const std::string& elfPath)
{
    ElfImage image = ElfImage::load(elfPath, Cpu::kFlashBase, Cpu::kFlashSize);
    if (!image.ok()) {
        return Status::error(image.error());
    }
    for (const ElfImage::Segment& segment : image.segments()) {
        cpu_->writeFlash(segment.address, segment.bytes);
    }
    image_ = std::move(image);
    reset();
    return Status::ok();
}

Board::Outcome Board::outcome(const Cpu::Result& result)
{
    switch (result.stop) {
    case Cpu::Stop::Parked: return Outcome{End::Parked, result.message};
    case Cpu::Stop::TimeLimit: return Outcome{End::TimeLimit, result.message};
    case Cpu::Stop::Breakpoint: return Outcome{End::Breakpoint, result.message};
    case Cpu::Stop::CallReturned:
        return Outcome{End::Fault, "returned to the call trap outside a call"};
    case Cpu::Stop::Fault: break;
    }
    return Outcome{End::Fault, result.message};
}

Board::Outcome Board::runToPark(Time limit)
{
    cpu_->setStopOnPark(true);
    Cpu::Result result = cpu_->run(limit);
    if (result.stop != Cpu::Stop::Parked) {
        return outcome(result);
    }
    // Parked: let the last characters leave the USART before the run ends.
    cpu_->setStopOnPark(false);
    while (usart1_.transmitting()) {
        const Time slice = std::max<Time>(usart1_.bitTime(), fromMicroseconds(1)) * 12;
        result = cpu_->run(std::min(limit, cpu_->now() + slice));
        if (result.stop != Cpu::Stop::TimeLimit) {
            return outcome(result);
        }
        if (cpu_->now() >= limit) {
            return Outcome{End::TimeLimit, ""};
        }
    }
    return Outcome{End::Parked, ""};
}

Board::Outcome Board::runFor(Time duration)
{
    cpu_->setStopOnPark(false);
    return outcome(cpu_->run(cpu_->now() + duration));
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

std::optional<uint32_t> Board::call(const std::string& function, const std::vector<uint32_t>& args, Time limit,
                                    std::string* error)
{
    const std::optional<ElfSymbol> target = image_.find(function);
    if (!target || !target->function) {
        if (error != nullptr) {
            *error = "no function " + function + " in the image";
        }
        return std::nullopt;
    }
    Cpu::Result why{Cpu::Stop::Fault, ""};
    const std::optional<uint32_t> result = cpu_->call(target->address, args, limit, &why);
    if (!result && error != nullptr) {
        *error = why.stop == Cpu::Stop::TimeLimit ? "did not return in time" : why.message;
    }
    return result;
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
