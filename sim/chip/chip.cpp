#include "sim/chip/chip.h"

#include <cstring>

#include "sim/chip/timer_pins.h"
#include "sim/periph/afio.h"
#include "sim/periph/dma_controller.h"
#include "sim/periph/exti.h"
#include "sim/periph/flash_interface.h"
#include "sim/periph/general_purpose_timer.h"
#include "sim/periph/gpio.h"
#include "sim/periph/real_time_clock.h"

namespace sim {

namespace {

constexpr unsigned kRtcAlarmLine = 17;

}  // namespace

Chip::Chip(ModelContext& context, const ChipOptions& options)
    : context_(context),
      bus_(context),
      rcc_(context, stm32f103::block("RCC"), stm32f103::blocks(), options.clocks),
      nvic_(context, stm32f103::irq::kCount),
      scb_(context, nvic_),
      sysTick_(context, nvic_),
      dwt_(context),
      systemControlSpace_(context.diagnostics, nvic_, scb_, sysTick_, dwt_)
{
    bus_.setClockGates(rcc_);
    rcc_.onClockChange([this] { clockChanged(); });
    // Every row in one loop: its model built, mapped behind its clock gate,
    // reset by its RCC reset bit and wired to the NVIC; a row without a model
    // is mapped as a block that reads 0 and is reported by name.
    for (const stm32f103::Row& row : stm32f103::rows()) {
        const Block& block = row.block;
        if (row.model == nullptr) {
            bus_.mapUnmodelled(block);
            continue;
        }
        Peripheral& model = row.model(*this, block);
        models_.push_back(Built{&block, &model});
        bus_.mapModel(block, model);
        if (block.gate && block.gate->bus != Bus::Ahb) {
            rcc_.onPeripheralReset(block.gate->bus, block.gate->bit, [&model] { model.reset(); });
        }
        const std::vector<InterruptLine*> lines = model.interruptLines();
        for (size_t i = 0; i < lines.size() && i < block.irqs.size(); i++) {
            const unsigned irq = block.irqs[i];
            lines[i]->connect([this, irq](bool level) { nvic_.setIrqLine(irq, level); });
            interruptSources_[irq] = InterruptSource{&model, i};
        }
    }
    // Every model's DMA requests to the DMA1 channels its row names.
    if (auto* dma = dynamic_cast<DmaController*>(model("DMA1"))) {
        for (const Built& built : models_) {
            const std::vector<DmaRequest*> requests = built.model->dmaRequests();
            for (size_t i = 0; i < requests.size() && i < built.row->dmaChannels.size(); i++) {
                if (built.row->dmaChannels[i] == kNoDmaChannel) {
                    continue;
                }
                dma->connectRequest(built.row->dmaChannels[i], *requests[i]);
            }
        }
    }
    // The timers' channels on their pins, wherever the AFIO puts them.
    auto& afio = model<Afio>("AFIO");
    for (const Built& built : models_) {
        if (auto* timer = dynamic_cast<GeneralPurposeTimer*>(built.model)) {
            connectTimerPins(*timer, *built.row, afio, [this](char port) {
                return dynamic_cast<GpioPort*>(model(std::string("GPIO") + port));
            });
        }
    }
    // The private peripheral bus: the debug block's cycle counter and the
    // system control space; then the bit-band aliases of SRAM and of the
    // peripheral space.
    bus_.mapRegisters("DWT", Dwt::kBase, Dwt::kSize, dwt_);
    bus_.mapRegisters("SCS", SystemControlSpace::kBase, SystemControlSpace::kSize, systemControlSpace_);
    bus_.mapBitBand(SystemBus::kSramAlias, SystemBus::kSramBase, SystemBus::kSramSize);
    bus_.mapBitBand(SystemBus::kPeripheralAlias, SystemBus::kPeripheralBase, SystemBus::kPeripheralSize);
    writeSignature(options);

    cpu_ = std::make_unique<Cpu>(context, bus_, nvic_, scb_);
    scb_.onSystemResetRequest([this] { requestSystemReset(Rcc::ResetCause::Software); });
    cpu_->setSystemReset([this] { systemReset(requestedReset_); });
    if (auto* flash = dynamic_cast<FlashInterface*>(model("FLASH"))) {
        flash->onAccessChange([this] { flashAccessChanged(); });
    }
    wireExternalInterrupts();
}

// EXTI lines 0..15 follow pin n of the port AFIO_EXTICRx selects for line n
// (RM0008 §10.2.5, Figure 21): every port tells the EXTI of its pins'
// changes, and only the selected port's pass. A new selection makes no edge
// of its own (the chip's multiplexer may glitch; the model does not). The
// RTC alarm is line 17, a pulse at each alarm. EXTI events wake a core
// waiting in WFE.
void Chip::wireExternalInterrupts()
{
    auto* exti = dynamic_cast<Exti*>(model("EXTI"));
    auto* afio = dynamic_cast<Afio*>(model("AFIO"));
    if (exti == nullptr || afio == nullptr) {
        return;
    }
    for (const Built& built : models_) {
        if (auto* port = dynamic_cast<GpioPort*>(built.model)) {
            const unsigned index = static_cast<unsigned>(built.row->name[4] - 'A');
            port->onLevelChange([exti, afio, index](unsigned pin, bool level) {
                if (afio->extiPort(pin) == index) {
                    exti->lineChanged(pin, level);
                }
            });
        }
    }
    if (auto* rtc = dynamic_cast<RealTimeClock*>(model("RTC"))) {
        rtc->onAlarm([exti] {
            exti->lineChanged(kRtcAlarmLine, true);
            exti->lineChanged(kRtcAlarmLine, false);
        });
    }
    exti->onEvent([this] { cpu_->signalEvent(); });
}

Chip::~Chip() = default;

Peripheral& Chip::adopt(std::unique_ptr<Peripheral> model)
{
    owned_.push_back(std::move(model));
    return *owned_.back();
}

Peripheral* Chip::model(const std::string& name) const
{
    for (const Built& built : models_) {
        if (name == built.row->name) {
            return built.model;
        }
    }
    return nullptr;
}

// System memory ends with the device electronic signature: F_SIZE at
// 0x1FFFF7E0, U_ID at 0x1FFFF7E8 (RM0008 §30). The option bytes follow at
// 0x1FFFF800 as a chip that left the factory unprotected has them: RDP 0xA5
// (level 0), USER, Data and WRP bytes 0xFF, each byte followed by its
// complement (PM0075 §2.5).
void Chip::writeSignature(const ChipOptions& options)
{
    constexpr uint32_t kFlashSizeOffset = 0x7E0;
    constexpr uint32_t kUniqueIdOffset = 0x7E8;
    constexpr uint32_t kOptionBytesOffset = 0x800;
    constexpr std::array<uint32_t, 4> kOptionBytes = {0x00FF5AA5, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};
    std::vector<uint8_t>& memory = bus_.systemMemory();
    const uint16_t flashSize = options.flashSizeKb;
    std::memcpy(&memory[kFlashSizeOffset], &flashSize, sizeof flashSize);
    std::memcpy(&memory[kUniqueIdOffset], options.uniqueId.data(), sizeof options.uniqueId);
    std::memcpy(&memory[kOptionBytesOffset], kOptionBytes.data(), sizeof kOptionBytes);
}

void Chip::clockChanged()
{
    cpu_->setCyclePeriod(rcc_.hclkPeriod());
    // Two cycles of the bus's clock per access, in HCLK cycles (the APB
    // prescalers divide HCLK by a power of two).
    const uint64_t hclkHz = rcc_.hclkHz();
    cpu_->setBusAccessCycles(static_cast<unsigned>(2 * hclkHz / rcc_.busHz(Bus::Apb1)),
                             static_cast<unsigned>(2 * hclkHz / rcc_.busHz(Bus::Apb2)));
    sysTick_.setHclkPeriod(rcc_.hclkPeriod());
    dwt_.setHclkPeriod(rcc_.hclkPeriod());
    for (const Built& built : models_) {
        built.model->clockChanged();
    }
}

void Chip::flashAccessChanged()
{
    if (const auto* flash = dynamic_cast<const FlashInterface*>(model("FLASH"))) {
        cpu_->setFlashAccess(flash->waitStates(), flash->prefetchEnabled());
    }
}

void Chip::reset()
{
    dwt_.reset();
    resetWith(Rcc::ResetCause::PowerOn);
}

void Chip::systemReset(Rcc::ResetCause cause) { resetWith(cause); }

void Chip::requestSystemReset(Rcc::ResetCause cause)
{
    requestedReset_ = cause;
    cpu_->requestSystemReset();
}

void Chip::resetWith(Rcc::ResetCause cause)
{
    for (const Built& built : models_) {
        if (cause == Rcc::ResetCause::PowerOn) {
            built.model->powerOnReset();
        } else {
            built.model->reset();
        }
    }
    rcc_.recordReset(cause);
    nvic_.reset();
    scb_.reset();
    sysTick_.reset();
    clockChanged();
    flashAccessChanged();
    cpu_->reset();
    resetDone_();
}

bool Chip::interruptCanCome() const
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

}  // namespace sim
