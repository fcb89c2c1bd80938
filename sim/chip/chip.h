// The STM32F103C8 built from its table (stm32f103.h), as QEMU builds an SoC
// from arrays of bases and IRQs: the Cortex-M3 core with its NVIC, SCB,
// SysTick and DWT on the private peripheral bus, the clock tree, and one
// model for every row that names one, each built, mapped on the system bus
// behind its clock gate, reset by its RCC reset bit and wired to the NVIC in
// one loop over the rows. The system bus owns the memory map; the chip knows
// nothing of the board around it (pins, devices, faults, traces: board.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/core/notifier.h"
#include "sim/core/peripheral.h"
#include "sim/core/system_bus.h"
#include "sim/cpu/cpu.h"
#include "sim/cpu/dwt.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/scb.h"
#include "sim/cpu/sys_tick.h"
#include "sim/cpu/system_control_space.h"
#include "sim/periph/rcc.h"

namespace sim {

struct ChipOptions {
    Rcc::Settings clocks;
    // The device electronic signature (RM0008 §30.1, §30.2): flash size in KB
    // at 0x1FFFF7E0, the 96-bit unique ID at 0x1FFFF7E8 (word 0 first).
    uint16_t flashSizeKb = 64;
    std::array<uint32_t, 3> uniqueId = {0x066EFF34, 0x3037524B, 0x43153119};
};

class Chip {
public:
    Chip(ModelContext& context, const ChipOptions& options);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Power-on reset: every model, the debug blocks and the backup domain included.
    void reset();
    // A system reset (SYSRESETREQ, the independent watchdog): the core and
    // the peripherals, not the debug blocks nor the backup domain; RAM is
    // kept, and RCC_CSR records the cause.
    void systemReset(Rcc::ResetCause cause = Rcc::ResetCause::Software);
    // ... requested by a block while the core runs: it takes effect once the
    // instruction under way has completed.
    void requestSystemReset(Rcc::ResetCause cause);
    // Called after every reset of either kind, once the chip is back at its reset state.
    void onReset(Notifier<>::Listener listener) { resetDone_.connect(std::move(listener)); }

    ModelContext& context() { return context_; }
    SystemBus& bus() { return bus_; }
    Cpu& cpu() { return *cpu_; }
    const Cpu& cpu() const { return *cpu_; }
    Rcc& rcc() { return rcc_; }
    Nvic& nvic() { return nvic_; }
    Scb& scb() { return scb_; }
    SysTick& sysTick() { return sysTick_; }
    Dwt& dwt() { return dwt_; }

    // The model built for the table's row of that name; null for a block
    // without one.
    Peripheral* model(const std::string& name) const;
    // ... as the model it is; std::out_of_range when there is none of that kind.
    template <typename Model>
    Model& model(const std::string& name) const
    {
        if (auto* found = dynamic_cast<Model*>(model(name))) {
            return *found;
        }
        throw std::out_of_range("the chip has no such model of " + name);
    }

    // Whether an interrupt that the parked core would take can still come:
    // an enabled line whose model may still raise it (a block without a
    // model raises nothing), or SysTick counting with TICKINT, at a priority
    // above the running one (PRIMASK and FAULTMASK hold everything, BASEPRI
    // what it masks).
    bool interruptCanCome() const;

    // For the table's model builders: the chip keeps the model.
    Peripheral& adopt(std::unique_ptr<Peripheral> model);

private:
    struct Built {
        const Block* row;
        Peripheral* model;
    };
    struct InterruptSource {
        const Peripheral* model = nullptr;
        size_t line = 0;
    };

    void clockChanged();
    void flashAccessChanged();
    void resetWith(Rcc::ResetCause cause);
    void wireExternalInterrupts();
    void writeSignature(const ChipOptions& options);

    ModelContext& context_;
    SystemBus bus_;
    Rcc rcc_;
    Nvic nvic_;
    Scb scb_;
    SysTick sysTick_;
    Dwt dwt_;
    SystemControlSpace systemControlSpace_;
    std::vector<std::unique_ptr<Peripheral>> owned_;
    std::vector<Built> models_;  // in the table's order
    std::array<InterruptSource, stm32f103::irq::kCount> interruptSources_{};
    std::unique_ptr<Cpu> cpu_;
    Notifier<> resetDone_;
    Rcc::ResetCause requestedReset_ = Rcc::ResetCause::Software;
};

}  // namespace sim
