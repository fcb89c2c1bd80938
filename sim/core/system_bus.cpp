#include "sim/core/system_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kPageSize = 0x400;

}  // namespace

SystemBus::SystemBus(ModelContext& context)
    : context_(context), flash_(kFlashSize, 0xFF), sram_(kSramSize, 0), systemMemory_(kSystemMemorySize, 0)
{
}

const uint8_t* SystemBus::hostMemory(uint32_t address, size_t size) const
{
    if (within(address, size, kFlashBase, kFlashSize)) {
        return &flash_[address - kFlashBase];
    }
    if (within(address, size, kSramBase, kSramSize)) {
        return &sram_[address - kSramBase];
    }
    if (within(address, size, 0, kFlashSize)) {
        return &flash_[address];
    }
    return nullptr;
}

void SystemBus::mapModel(const Block& row, BusTarget& model)
{
    add(Window{Window::Kind::Model, row.name, row.base, row.size, row.gate, &model});
}

// As QEMU's unimplemented devices do, so that firmware that touches the
// block runs on and a test can see that it did.
void SystemBus::mapUnmodelled(const Block& row)
{
    add(Window{Window::Kind::Unmodelled, row.name, row.base, row.size, row.gate});
}

void SystemBus::mapRegisters(const char* name, uint32_t base, uint32_t size, BusTarget& target)
{
    add(Window{Window::Kind::Model, name, base, size, std::nullopt, &target});
}

void SystemBus::mapBitBand(uint32_t aliasBase, uint32_t targetBase, uint32_t targetSize)
{
    add(Window{Window::Kind::BitBand, "bit-band alias", aliasBase, targetSize * 32, std::nullopt, nullptr, targetBase});
}

void SystemBus::add(Window window)
{
    for (const Window& other : windows_) {
        if (window.base < other.base + other.size && other.base < window.base + window.size) {
            throw std::logic_error(std::string(window.name) + " overlaps " + other.name + " on the system bus");
        }
    }
    const auto index = static_cast<uint16_t>(windows_.size() + 1);
    if (within(window.base, window.size, kPeripheralBase, kPeripheralSize)) {
        if (window.base % kPageSize != 0 || window.size % kPageSize != 0) {
            throw std::logic_error(std::string(window.name) + " is not a whole number of 1 KB pages");
        }
        for (uint32_t page = 0; page < window.size / kPageSize; page++) {
            peripheralPages_[(window.base - kPeripheralBase) / kPageSize + page] = index;
        }
    } else {
        elsewhere_.push_back(index);
    }
    windows_.push_back(window);
}

const SystemBus::Window* SystemBus::windowAt(uint32_t address) const
{
    if (address - kPeripheralBase < kPeripheralSize) {
        const uint16_t index = peripheralPages_[(address - kPeripheralBase) / kPageSize];
        return index != 0 ? &windows_[index - 1] : nullptr;
    }
    for (const uint16_t index : elsewhere_) {
        const Window& window = windows_[index - 1];
        if (address - window.base < window.size) {
            return &window;
        }
    }
    return nullptr;
}

std::vector<SystemBus::Span> SystemBus::ioSpans() const
{
    std::vector<Span> windows;
    for (const Window& window : windows_) {
        windows.push_back(Span{window.base, window.size});
    }
    std::sort(windows.begin(), windows.end(), [](const Span& a, const Span& b) { return a.base < b.base; });
    std::vector<Span> spans;
    for (const Span& window : windows) {
        if (!spans.empty() && spans.back().base + spans.back().size == window.base) {
            spans.back().size += window.size;
        } else {
            spans.push_back(window);
        }
    }
    return spans;
}

std::vector<SystemBus::Span> SystemBus::ioRegions() const
{
    std::vector<Span> regions;
    for (const Span& span : ioSpans()) {
        if (!regions.empty() && regions.back().base >> 29 == span.base >> 29) {
            regions.back().size = span.base + span.size - regions.back().base;
        } else {
            regions.push_back(span);
        }
    }
    return regions;
}

bool SystemBus::windowsCover(uint32_t address, size_t size) const
{
    const uint64_t end = uint64_t{address} + size;
    for (uint64_t at = address; at < end;) {
        const Window* window = windowAt(static_cast<uint32_t>(at));
        if (window == nullptr) {
            return false;
        }
        at = uint64_t{window->base} + window->size;
    }
    return true;
}

std::optional<SystemBus::Span> SystemBus::ioWindowAt(uint32_t address) const
{
    const Window* window = windowAt(address);
    return window != nullptr ? std::optional<Span>(Span{window->base, window->size}) : std::nullopt;
}

// A peripheral whose RCC clock is off reads 0 and ignores writes (RM0008 RCC
// clock enable registers).
bool SystemBus::clocked(const Window& window, const char* access)
{
    if (!window.gate || gates_->clockEnabled(*window.gate)) {
        return true;
    }
    const std::string name = window.name;
    context_.diagnostics.report(Diagnostics::Kind::GuestError, name + ".unclocked",
                                name + ": " + access + " while its RCC clock is off (reads 0, writes ignored)");
    return false;
}

// One held in reset by its RCC reset bit keeps its reset state, so writes to
// it are lost too.
bool SystemBus::heldInReset(const Window& window) const { return window.gate && gates_->heldInReset(*window.gate); }

void SystemBus::reportUnmodelled(const Window& window, uint32_t offset, const char* access)
{
    char message[160];
    std::snprintf(message, sizeof message,
                  "%s (0x%08x..0x%08x) is not modelled: reads give 0, writes are dropped (first access: %s of 0x%08x)",
                  window.name, window.base, window.base + window.size - 1, access, window.base + offset);
    context_.diagnostics.report(Diagnostics::Kind::Unimplemented, window.name, message);
}

// Every memory a master reads, the system memory included.
const uint8_t* SystemBus::memory(uint32_t address, size_t size) const
{
    if (within(address, size, kSystemMemoryBase, kSystemMemorySize)) {
        return &systemMemory_[address - kSystemMemoryBase];
    }
    return hostMemory(address, size);
}

bool SystemBus::answers(uint32_t address, unsigned size) const
{
    return memory(address, size) != nullptr || windowAt(address) != nullptr;
}

uint32_t SystemBus::read(uint32_t address, unsigned size)
{
    if (const uint8_t* bytes = memory(address, size)) {
        uint32_t value = 0;
        std::memcpy(&value, bytes, size);
        return value;
    }
    const Window* window = windowAt(address);
    if (window == nullptr) {
        return 0;
    }
    const uint32_t offset = address - window->base;
    switch (window->kind) {
    case Window::Kind::Model: return clocked(*window, "read") ? window->target->busRead(offset, size) : 0;
    case Window::Kind::Unmodelled:
        reportUnmodelled(*window, offset, "read");
        clocked(*window, "read");
        return 0;
    case Window::Kind::BitBand: break;
    }
    return (read(window->targetBase + ((offset / 32) & ~3u), 4) >> ((offset / 4) % 32)) & 1;
}

// Bit-band accesses are read-modify-write of the whole word on the bus, as
// the core's bit-band logic does; only bit 0 of a written value counts.
void SystemBus::write(uint32_t address, unsigned size, uint32_t value)
{
    if (within(address, size, kSramBase, kSramSize)) {
        uint8_t* bytes = &sram_[address - kSramBase];
        if (std::memcmp(bytes, &value, size) != 0) {
            std::memcpy(bytes, &value, size);
            ++context_.stateChanges;  // the CPU's idle detection sees SRAM change
        }
        return;
    }
    const Window* window = windowAt(address);
    if (window == nullptr) {
        return;
    }
    const uint32_t offset = address - window->base;
    switch (window->kind) {
    case Window::Kind::Model:
        if (clocked(*window, "write") && !heldInReset(*window)) {
            window->target->busWrite(offset, size, value);
        }
        return;
    case Window::Kind::Unmodelled:
        reportUnmodelled(*window, offset, "write");
        clocked(*window, "write");
        return;
    case Window::Kind::BitBand: break;
    }
    const uint32_t target = window->targetBase + ((offset / 32) & ~3u);
    const uint32_t mask = 1u << ((offset / 4) % 32);
    const uint32_t word = read(target, 4);
    write(target, 4, (value & 1) != 0 ? word | mask : word & ~mask);
}

std::optional<uint32_t> SystemBus::debuggerRead(uint32_t address) const
{
    if (const uint8_t* bytes = memory(address, 4)) {
        uint32_t value = 0;
        std::memcpy(&value, bytes, 4);
        return value;
    }
    const Window* window = windowAt(address);
    if (window == nullptr) {
        return std::nullopt;
    }
    const uint32_t offset = address - window->base;
    switch (window->kind) {
    case Window::Kind::Model:
        if (window->gate && !gates_->clockEnabled(*window->gate)) {
            return 0;
        }
        return window->target->debuggerRead(offset);
    case Window::Kind::Unmodelled: return 0;
    case Window::Kind::BitBand: break;
    }
    const std::optional<uint32_t> word = debuggerRead(window->targetBase + ((offset / 32) & ~3u));
    return word ? (*word >> ((offset / 4) % 32)) & 1 : 0;
}

bool SystemBus::debuggerWrite(uint32_t address, unsigned size, uint32_t value)
{
    if (within(address, size, kSramBase, kSramSize)) {
        write(address, size, value);
        return true;
    }
    const Window* window = windowAt(address);
    if (window == nullptr) {
        return false;
    }
    const uint32_t offset = address - window->base;
    switch (window->kind) {
    case Window::Kind::Model:
        if ((!window->gate || gates_->clockEnabled(*window->gate)) && !heldInReset(*window)) {
            window->target->debuggerWrite(offset, size, value);
        }
        return true;
    case Window::Kind::Unmodelled: return true;
    case Window::Kind::BitBand: break;
    }
    const uint32_t target = window->targetBase + ((offset / 32) & ~3u);
    const uint32_t mask = 1u << ((offset / 4) % 32);
    const uint32_t word = debuggerRead(target).value_or(0);
    debuggerWrite(target, 4, (value & 1) != 0 ? word | mask : word & ~mask);
    return true;
}

}  // namespace sim
