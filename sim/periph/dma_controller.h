// DMA1 (RM0008 §13 "Direct memory access controller (DMA)"): seven channels,
// each moving data between a peripheral address (CPAR) and a memory address
// (CMAR) over the system bus, as another bus master beside the CPU. A channel
// transfers while it is enabled with data left (CNDTR), on every request of
// the peripherals the chip's table wires to it, or back to back in
// memory-to-memory mode. The arbiter serves one transfer at a time: the
// highest software priority (PL), then the lowest channel number. Each
// transfer reads the source with its size, writes the destination with its
// own (truncating or zero-extending, RM0008 §13.3.4), steps the addresses
// that increment, and counts CNDTR down; the half and full transfer flags
// follow, with CIRC reloading the count and the addresses. An address where
// nothing answers on the bus is a transfer error: TEIF, and the channel's EN
// cleared by hardware. Each channel's flags and enables drive its own NVIC
// input (IRQ 11-17).
#pragma once

#include <array>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"
#include "sim/core/system_bus.h"

namespace sim {

class Rcc;

class DmaController : public Peripheral {
public:
    static constexpr unsigned kChannels = 7;
    // One transfer, as the model times it: one HCLK cycle of arbitration and
    // two for each of the read and the write (an AHB access; the APB
    // bridges' extra cycles and the CPU's share of the bus matrix are not
    // counted).
    static constexpr unsigned kCyclesPerTransfer = 5;

    DmaController(ModelContext& context, const Block& row, const Rcc& rcc, SystemBus& bus);

    void reset() override;
    void clockChanged() override { arbitrate(); }

    // A peripheral's request, served by `channel` (1..7), as the chip's table
    // wires it (RM0008 Table 78). A channel's requests are ORed: only one of
    // its peripherals should have its request enabled at a time.
    void connectRequest(unsigned channel, DmaRequest& request);

    std::vector<InterruptLine*> interruptLines() override;
    bool interruptMayRise(size_t line) const override;
    Time transferTime() const;

protected:
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    struct Channel {
        std::vector<DmaRequest*> requests;
        InterruptLine interrupt;
        // The addresses of the next transfer (not visible to software; CPAR
        // and CMAR keep what was programmed) and the count CIRC reloads.
        uint32_t peripheralAddress = 0;
        uint32_t memoryAddress = 0;
        uint32_t programmedCount = 0;
    };

    void writeControl(unsigned channel, const RegisterFile::WriteResult& w);
    void clearFlags(uint32_t written);
    bool ready(unsigned channel) const;
    bool requested(unsigned channel) const;
    void arbitrate();
    void serve();
    void transfer(unsigned channel);
    void transferError(unsigned channel);
    bool reachable(uint32_t address, unsigned size) const;
    void raise(unsigned channel, uint32_t flag);
    void updateInterrupts();

    const Rcc& rcc_;
    SystemBus& bus_;
    ClockGate gate_;
    Timer transferTimer_;
    std::array<Channel, kChannels> channels_;
};

}  // namespace sim
