// A block of the chip as its row in the chip's table describes it, and as
// the model built for it receives it: its name, where it sits, the clock gate
// that gates it and the bus whose clock it runs on, the NVIC inputs its
// interrupt requests drive, and the pins it uses. A model takes all of this
// from its row, so a second instance of a model (USART2 beside USART1) is a
// second row, not a second constructor.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// The bus a block hangs on (RM0008 §3.1, Figure 1).
enum class Bus { Ahb, Apb1, Apb2 };

// The RCC bit that clocks a block (RCC_AHBENR, RCC_APB1ENR, RCC_APB2ENR) and,
// on the APB buses, holds it in reset at the same position of RCC_APBxRSTR
// (the medium-density chip has no AHB reset register).
struct ClockGate {
    Bus bus;
    unsigned bit;
};

struct Pin {
    const char* signal;
    char port;
    unsigned number;
};

constexpr unsigned kNoDmaChannel = 0;

struct Block {
    const char* name;  // as the manual spells it; the model built for it carries the same name
    uint32_t base;
    uint32_t size;
    std::optional<ClockGate> gate;  // none: clocked whenever the chip runs
    std::vector<unsigned> irqs;     // in the order of the model's interrupt lines
    std::vector<Pin> pins;          // the default (unremapped) pins
    // The DMA1 channel (1..7) that serves each of the model's DMA requests,
    // in the order of Peripheral::dmaRequests() (RM0008 Table 78);
    // kNoDmaChannel for a request no channel serves.
    std::vector<unsigned> dmaChannels = {};

    // The bus whose clock the block runs on; a model that counts that clock
    // needs a row with a gate, which names it.
    Bus bus() const
    {
        if (!gate) {
            throw std::logic_error(std::string(name) + "'s row names no clock gate, so no bus clock");
        }
        return gate->bus;
    }
};

// What a clock gate says now (the RCC's enable and reset registers).
class ClockGates {
public:
    virtual ~ClockGates() = default;
    virtual bool clockEnabled(const ClockGate& gate) const = 0;
    // The block is held in its reset state by its reset bit.
    virtual bool heldInReset(const ClockGate& gate) const = 0;
};

}  // namespace sim
