// The system bus of the STM32F103C8 (RM0008 §3.1-§3.3, PM0056 §2.2): it owns
// the memory map and answers every bus master alike — the CPU, the debugger
// and, once modelled, DMA. It holds the memories (64 KB of flash, also seen at
// 0 with BOOT0 low; 20 KB of SRAM; the system memory that ends with the device
// signature) and the register windows of the peripheral space and of the
// private peripheral bus: a model behind its clock gate, a block without a
// model that reads 0 and is reported once by name, and the bit-band aliases.
// It finds the window of an address by a table of its own (the peripheral
// space is a page table of 1 KB pages), so the CPU's engine maps the I/O as a
// few contiguous spans and leaves the dispatch to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/peripheral.h"

namespace sim {

class SystemBus {
public:
    static constexpr uint32_t kFlashBase = 0x08000000;
    static constexpr uint32_t kFlashSize = 64 * 1024;
    static constexpr uint32_t kSramBase = 0x20000000;
    static constexpr uint32_t kSramSize = 20 * 1024;
    // The ST boot loader's 2 KB, ending with the device electronic signature
    // (RM0008 §30): F_SIZE at 0x1FFFF7E0, U_ID at 0x1FFFF7E8; then the option
    // bytes at 0x1FFFF800 (RM0008 §3.3.3, 16 bytes), in a whole 1 KB page.
    static constexpr uint32_t kSystemMemoryBase = 0x1FFFF000;
    static constexpr uint32_t kSystemMemorySize = 0xC00;
    // Bit-band regions and their aliases (PM0056 §2.2.5).
    static constexpr uint32_t kSramAlias = 0x22000000;
    static constexpr uint32_t kPeripheralBase = 0x40000000;
    static constexpr uint32_t kPeripheralSize = 0x100000;
    static constexpr uint32_t kPeripheralAlias = 0x42000000;

    // An I/O span as the CPU's engine maps it: windows side by side.
    struct Span {
        uint32_t base;
        uint32_t size;
    };

    // Whether [address, address + size) lies inside a block, computed without
    // wrapping: a guest address near 0 or 0xFFFFFFFF never lands in host memory.
    static bool within(int64_t address, int64_t size, uint32_t base, uint32_t blockSize)
    {
        return address >= base && address + size <= static_cast<int64_t>(base) + blockSize;
    }

    explicit SystemBus(ModelContext& context);
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // The memories, host buffers that the CPU's engine maps directly.
    std::vector<uint8_t>& flash() { return flash_; }
    std::vector<uint8_t>& sram() { return sram_; }
    std::vector<uint8_t>& systemMemory() { return systemMemory_; }
    // Flash (and its alias at 0) and SRAM where [address, address + size)
    // lies wholly inside one of them; null elsewhere.
    const uint8_t* hostMemory(uint32_t address, size_t size) const;

    // The map, built once by the chip before any master uses it. A window
    // overlapping another is a mistake in the chip and throws std::logic_error.
    //   A model's registers at row.base, behind the row's clock gate: while
    //   the clock is off it reads 0 and ignores writes, and the access is
    //   reported; while its reset bit holds it, writes are lost.
    void mapModel(const Block& row, BusTarget& model);
    //   A block without a model: reads 0, drops writes, reported once by name.
    void mapUnmodelled(const Block& row);
    //   Registers outside the chip's table (the private peripheral bus): no gate.
    void mapRegisters(const char* name, uint32_t base, uint32_t size, BusTarget& target);
    //   A bit-band alias: word n of the alias is bit n % 32 of the word at
    //   targetBase + 4 * (n / 32).
    void mapBitBand(uint32_t aliasBase, uint32_t targetBase, uint32_t targetSize);
    // The clock gates the windows are behind (the RCC).
    void setClockGates(const ClockGates& gates) { gates_ = &gates; }

    // The I/O windows merged into as few spans as lie side by side.
    std::vector<Span> ioSpans() const;
    // The I/O windows of each area of the memory map (its 512 MB regions:
    // SRAM, Peripheral, System), as one span from the first window's base to
    // the last one's end, gaps between windows included: the CPU's engine maps
    // each whole and hands every access to the bus, which finds the window.
    std::vector<Span> ioRegions() const;
    // Whether windows cover [address, address + size) without a gap.
    bool windowsCover(uint32_t address, size_t size) const;
    // The window holding an address, as {base, size}; none outside every window.
    std::optional<Span> ioWindowAt(uint32_t address) const;

    // A master's access (size 1, 2 or 4 bytes): the memories (flash, its
    // alias and the system memory read-only: a write there is dropped) and
    // the register windows. The CPU's engine reaches the memories directly
    // and only the windows through here.
    uint32_t read(uint32_t address, unsigned size);
    void write(uint32_t address, unsigned size, uint32_t value);
    // Whether a memory or a window answers at an address; where none does,
    // the chip's bus matrix answers with a bus error (a master other than
    // the CPU reports it as its own: DMA's transfer error).
    bool answers(uint32_t address, unsigned size) const;
    // A debugger's view of the register window at a word-aligned address:
    // the word as the firmware would read it, without the read's side
    // effects (0 while its clock is off, or for a block without a model);
    // none outside every window.
    std::optional<uint32_t> debuggerRead(uint32_t address) const;
    // A debugger's write to a register window: what the firmware's write
    // does, lost as the firmware's would be (clock off, held in reset) but
    // never reported as the firmware's doing. False outside every window.
    bool debuggerWrite(uint32_t address, unsigned size, uint32_t value);

private:
    struct Window {
        enum class Kind { Model, Unmodelled, BitBand };
        Kind kind;
        const char* name;
        uint32_t base;
        uint32_t size;
        std::optional<ClockGate> gate;
        BusTarget* target = nullptr;
        uint32_t targetBase = 0;  // BitBand: the region the alias stands for
    };

    void add(Window window);
    const Window* windowAt(uint32_t address) const;
    const uint8_t* memory(uint32_t address, size_t size) const;
    bool clocked(const Window& window, const char* access);
    bool heldInReset(const Window& window) const;
    void reportUnmodelled(const Window& window, uint32_t offset, const char* access);

    ModelContext& context_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> sram_;
    std::vector<uint8_t> systemMemory_;
    std::vector<Window> windows_;
    // The peripheral space's 1 KB pages: the index of their window + 1, or 0.
    std::array<uint16_t, kPeripheralSize / 0x400> peripheralPages_{};
    std::vector<uint16_t> elsewhere_;  // the windows outside the peripheral space
    const ClockGates* gates_ = nullptr;
};

}  // namespace sim
