// What the model tests share: a bare clock with its event queue for models
// built alone, stepping the queue event by event until a condition holds,
// and readable forms of the values the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board/signal_trace.h"
#include "sim/bus/i2c_device_port.h"
#include "sim/core/diagnostics.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "tests/support/case_name.h"

namespace velquarin_model_test {

// The board's shared context without a board around it.
struct ModelRig {
    sim::Scheduler scheduler;
    sim::Diagnostics diagnostics{nullptr};
    sim::ModelContext context{scheduler, diagnostics};

    void runFor(sim::Time duration) { scheduler.runUntil(scheduler.now() + duration); }
};

// Fires events one time step at a time until `done()` holds, and returns the
// time it first held; nothing if it still does not hold at `deadline`.
template <typename Condition>
std::optional<sim::Time> advanceUntil(sim::Scheduler& scheduler, sim::Time deadline, Condition done)
{
    while (!done()) {
        const sim::Time next = scheduler.nextEventTime();
        if (next > deadline) {
            scheduler.runUntil(deadline);
            return std::nullopt;
        }
        scheduler.runUntil(next);
    }
    return scheduler.now();
}

// The usual 72 MHz bring-up through the RCC registers: HSE on, PLL from HSE
// x9, APB1 /2, then the switch to the PLL, each step once its ready flag is
// up. Returns false if a ready flag never came.
inline bool bringUpTo72MHz(sim::Peripheral& rcc, sim::Scheduler& scheduler)
{
    constexpr uint32_t CR = 0x00;
    constexpr uint32_t CFGR = 0x04;
    constexpr uint32_t HSEON = 1u << 16;
    constexpr uint32_t HSERDY = 1u << 17;
    constexpr uint32_t PLLON = 1u << 24;
    constexpr uint32_t PLLRDY = 1u << 25;
    const sim::Time limit = scheduler.now() + sim::fromMilliseconds(10);
    rcc.busWrite(CR, 4, rcc.busRead(CR, 4) | HSEON);
    if (!advanceUntil(scheduler, limit, [&] { return (rcc.peek(CR) & HSERDY) != 0; })) {
        return false;
    }
    rcc.busWrite(CFGR, 4, 0x001D0400);  // PLLMUL x9, PLLSRC HSE, PPRE1 /2
    rcc.busWrite(CR, 4, rcc.busRead(CR, 4) | PLLON);
    if (!advanceUntil(scheduler, limit, [&] { return (rcc.peek(CR) & PLLRDY) != 0; })) {
        return false;
    }
    rcc.busWrite(CFGR, 4, 0x001D0402);  // SW = PLL
    return advanceUntil(scheduler, limit, [&] { return (rcc.peek(CFGR) & 0xC) == 0x8; }).has_value();
}

using velquarin_test::CaseName;

// The changes of one signal from `from` on, as (time, level) pairs.
struct Edge {
    sim::Time time;
    bool level;
    bool operator==(const Edge& other) const { return time == other.time && level == other.level; }
};

inline std::vector<Edge> edgesOf(const sim::SignalTrace& trace, sim::SignalTrace::Signal signal, sim::Time from = 0)
{
    std::vector<Edge> edges;
    for (const sim::SignalTrace::Change& change : trace.changes()) {
        if (change.signal == signal && change.time >= from) {
            edges.push_back(Edge{change.time, change.level});
        }
    }
    return edges;
}

inline void PrintTo(const Edge& edge, std::ostream* out)
{
    *out << (edge.level ? "rise" : "fall") << " at " << sim::toNanoseconds(edge.time) << " ns";
}

// A wire of the trace by its name (a pin's: "PA2"); none if the trace has no such wire.
inline std::optional<sim::SignalTrace::Signal> signalNamed(const sim::SignalTrace& trace, const std::string& name)
{
    for (sim::SignalTrace::Signal signal = 0; signal < trace.count(); signal++) {
        if (trace.name(signal) == name) {
            return signal;
        }
    }
    return std::nullopt;
}

// The bytes of the 8N1 frames on a wire, each bit sampled in its middle as a
// receiver would; a frame whose stop bit reads low is left out.
inline std::string uartBytes(const sim::SignalTrace& trace, sim::SignalTrace::Signal signal, sim::Time bit)
{
    const std::vector<Edge> edges = edgesOf(trace, signal);
    const auto levelAt = [&](sim::Time t) {
        bool level = trace.initial(signal);
        for (const Edge& edge : edges) {
            if (edge.time > t) {
                break;
            }
            level = edge.level;
        }
        return level;
    };
    std::string bytes;
    sim::Time idleFrom = 0;
    for (const Edge& edge : edges) {
        if (edge.level || edge.time < idleFrom) {
            continue;  // not a start bit: a rise, or an edge inside a frame
        }
        uint8_t byte = 0;
        for (unsigned i = 0; i < 8; i++) {
            byte |= static_cast<uint8_t>(levelAt(edge.time + bit * (2 * i + 3) / 2) ? 1u << i : 0u);
        }
        if (levelAt(edge.time + bit * 19 / 2)) {
            bytes.push_back(static_cast<char>(byte));
        }
        idleFrom = edge.time + bit * 19 / 2;
    }
    return bytes;
}

// Expected bus transactions, written as the device port records them.
inline sim::I2cRecord start() { return {0, sim::I2cRecord::Kind::Start}; }
inline sim::I2cRecord repeatedStart() { return {0, sim::I2cRecord::Kind::RepeatedStart}; }
inline sim::I2cRecord address(uint8_t byte, bool ack) { return {0, sim::I2cRecord::Kind::Address, byte, ack}; }
inline sim::I2cRecord data(uint8_t byte, bool ack) { return {0, sim::I2cRecord::Kind::Data, byte, ack}; }
inline sim::I2cRecord stop() { return {0, sim::I2cRecord::Kind::Stop}; }

}  // namespace velquarin_model_test

namespace sim {

// Found by GoogleTest through the argument's namespace.
inline void PrintTo(const I2cRecord& record, std::ostream* out)
{
    static const char* const kinds[] = {"S", "Sr", "address", "data", "P"};
    *out << kinds[static_cast<int>(record.kind)];
    if (record.kind == I2cRecord::Kind::Address || record.kind == I2cRecord::Kind::Data) {
        const char* digits = "0123456789ABCDEF";
        *out << " 0x" << digits[record.value >> 4] << digits[record.value & 0xF] << (record.ack ? " ACK" : " NACK");
    }
}

}  // namespace sim
