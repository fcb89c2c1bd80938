#include "sim/periph/dma_controller.h"

#include <string>

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

// The interrupt status and clear registers: four bits per channel, channel
// n's at 4 x (n - 1) (RM0008 §13.4.1, §13.4.2). Declared for channel 1; the
// other channels' are the same bits shifted.
constexpr Register ISR{0x00, "ISR"};
constexpr FieldSpec ISR_GIF = ISR.field("GIF1", 0, 1, A::ReadOnly);
constexpr FieldSpec ISR_TCIF = ISR.field("TCIF1", 1, 1, A::ReadOnly);
constexpr FieldSpec ISR_HTIF = ISR.field("HTIF1", 2, 1, A::ReadOnly);
constexpr FieldSpec ISR_TEIF = ISR.field("TEIF1", 3, 1, A::ReadOnly);
constexpr Register IFCR{0x04, "IFCR"};
constexpr FieldSpec IFCR_CGIF = IFCR.field("CGIF1", 0, 1, A::WriteOnly);
constexpr FieldSpec IFCR_CTCIF = IFCR.field("CTCIF1", 1, 1, A::WriteOnly);
constexpr FieldSpec IFCR_CHTIF = IFCR.field("CHTIF1", 2, 1, A::WriteOnly);
constexpr FieldSpec IFCR_CTEIF = IFCR.field("CTEIF1", 3, 1, A::WriteOnly);
constexpr unsigned kFlagBits = 4;

// Channel 1's registers; channel n's sit 20 x (n - 1) bytes further
// (RM0008 §13.4.3-§13.4.6).
constexpr uint32_t kChannelStride = 20;
constexpr Register CCR{0x08, "CCR1"};
constexpr FieldSpec CCR_EN = CCR.field("EN", 0, 1, A::ReadWrite);
constexpr FieldSpec CCR_TCIE = CCR.field("TCIE", 1, 1, A::ReadWrite);
constexpr FieldSpec CCR_HTIE = CCR.field("HTIE", 2, 1, A::ReadWrite);
constexpr FieldSpec CCR_TEIE = CCR.field("TEIE", 3, 1, A::ReadWrite);
constexpr FieldSpec CCR_DIR = CCR.field("DIR", 4, 1, A::ReadWrite);
constexpr FieldSpec CCR_CIRC = CCR.field("CIRC", 5, 1, A::ReadWrite);
constexpr FieldSpec CCR_PINC = CCR.field("PINC", 6, 1, A::ReadWrite);
constexpr FieldSpec CCR_MINC = CCR.field("MINC", 7, 1, A::ReadWrite);
constexpr FieldSpec CCR_PSIZE = CCR.field("PSIZE", 8, 2, A::ReadWrite);
constexpr FieldSpec CCR_MSIZE = CCR.field("MSIZE", 10, 2, A::ReadWrite);
constexpr FieldSpec CCR_PL = CCR.field("PL", 12, 2, A::ReadWrite);
constexpr FieldSpec CCR_MEM2MEM = CCR.field("MEM2MEM", 14, 1, A::ReadWrite);
constexpr Register CNDTR{0x0C, "CNDTR1"};
constexpr FieldSpec CNDTR_NDT = CNDTR.field("NDT", 0, 16, A::ReadWrite);
constexpr Register CPAR{0x10, "CPAR1"};
constexpr FieldSpec CPAR_PA = CPAR.field("PA", 0, 32, A::ReadWrite);
constexpr Register CMAR{0x14, "CMAR1"};
constexpr FieldSpec CMAR_MA = CMAR.field("MA", 0, 32, A::ReadWrite);

constexpr uint32_t kInterruptEnables = CCR_TCIE.mask() | CCR_HTIE.mask() | CCR_TEIE.mask();

// A channel's register or field, from channel 1's declaration.
uint32_t at(const Register& reg, unsigned channel) { return reg.offset + kChannelStride * channel; }
FieldSpec forChannel(FieldSpec field, unsigned channel, bool flagBits)
{
    if (flagBits) {
        const std::string name(field.name);
        field.name = keptName(name.substr(0, name.size() - 1) + std::to_string(channel + 1));
        field.lsb += kFlagBits * channel;
    } else {
        field.offset += kChannelStride * channel;
    }
    return field;
}

std::vector<RegisterSpec> layout()
{
    RegisterSpec isr{ISR, {}};
    RegisterSpec ifcr{IFCR, {}};
    std::vector<RegisterSpec> channels;
    for (unsigned n = 0; n < DmaController::kChannels; n++) {
        for (const FieldSpec& flag : {ISR_GIF, ISR_TCIF, ISR_HTIF, ISR_TEIF}) {
            isr.fields.push_back(forChannel(flag, n, true));
        }
        for (const FieldSpec& clear : {IFCR_CGIF, IFCR_CTCIF, IFCR_CHTIF, IFCR_CTEIF}) {
            ifcr.fields.push_back(forChannel(clear, n, true));
        }
        const std::string number = std::to_string(n + 1);
        const auto reg = [&](const Register& first) {
            const std::string name(first.name);
            return Register{at(first, n), keptName(name.substr(0, name.size() - 1) + number)};
        };
        std::vector<FieldSpec> control;
        for (const FieldSpec& field : {CCR_EN, CCR_TCIE, CCR_HTIE, CCR_TEIE, CCR_DIR, CCR_CIRC, CCR_PINC, CCR_MINC,
                                       CCR_PSIZE, CCR_MSIZE, CCR_PL, CCR_MEM2MEM}) {
            control.push_back(forChannel(field, n, false));
        }
        channels.push_back({reg(CCR), control});
        channels.push_back({reg(CNDTR), {forChannel(CNDTR_NDT, n, false)}});
        channels.push_back({reg(CPAR), {forChannel(CPAR_PA, n, false)}});
        channels.push_back({reg(CMAR), {forChannel(CMAR_MA, n, false)}});
    }
    std::vector<RegisterSpec> all = {isr, ifcr};
    all.insert(all.end(), channels.begin(), channels.end());
    return all;
}

// PSIZE and MSIZE: 8, 16 or 32 bits; the reserved 11 is reported and taken as 32.
unsigned sizeOf(uint32_t field) { return field == 0 ? 1 : field == 1 ? 2 : 4; }
uint32_t sizeMask(unsigned size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

DmaController::DmaController(ModelContext& context, const Block& row, const Rcc& rcc, SystemBus& bus)
    : Peripheral(row.name, layout(), context),
      rcc_(rcc),
      bus_(bus),
      gate_(row.gate.value_or(ClockGate{Bus::Ahb, 0})),
      transferTimer_(context.scheduler, [this] { serve(); })
{
}

void DmaController::reset()
{
    Peripheral::reset();
    transferTimer_.cancel();
    for (Channel& channel : channels_) {
        channel.peripheralAddress = channel.memoryAddress = channel.programmedCount = 0;
    }
    updateInterrupts();
}

void DmaController::connectRequest(unsigned channel, DmaRequest& request)
{
    if (channel < 1 || channel > kChannels) {
        throw std::logic_error("DMA1 has no channel " + std::to_string(channel));
    }
    channels_[channel - 1].requests.push_back(&request);
    request.onChange([this](bool level) {
        if (level) {
            arbitrate();
        }
    });
}

std::vector<InterruptLine*> DmaController::interruptLines()
{
    std::vector<InterruptLine*> lines;
    for (Channel& channel : channels_) {
        lines.push_back(&channel.interrupt);
    }
    return lines;
}

// A channel enabled with its interrupts on and data left may still finish,
// half finish or fail: its requests come from peripherals the model cannot
// see into.
bool DmaController::interruptMayRise(size_t line) const
{
    const uint32_t ccr = regs_.get(at(CCR, static_cast<unsigned>(line)));
    return channels_[line].interrupt.level() ||
           (CCR_EN.isSetIn(ccr) && (ccr & kInterruptEnables) != 0 &&
            regs_.get(at(CNDTR, static_cast<unsigned>(line))) != 0);
}

Time DmaController::transferTime() const { return kCyclesPerTransfer * rcc_.hclkPeriod(); }

void DmaController::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (offset >= CCR.offset && regs_.has(offset)) {
        const unsigned channel = (offset - CCR.offset) / kChannelStride;
        const uint32_t registerOffset = offset - kChannelStride * channel;
        // CNDTR, CPAR and CMAR keep what they hold while the channel is enabled.
        if (registerOffset != CCR.offset && regs_.isSet(forChannel(CCR_EN, channel, false))) {
            guestError("CH" + std::to_string(channel + 1) + ".locked",
                       "DMA1 channel " + std::to_string(channel + 1) +
                           ": CNDTR, CPAR or CMAR written while the channel is enabled; ignored");
            return;
        }
        const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
        if (registerOffset == CCR.offset) {
            writeControl(channel, w);
        }
    } else {
        const RegisterFile::WriteResult w = regs_.write(offset, value, laneMask);
        if (offset == IFCR) {
            clearFlags(w.written);
        }
    }
    updateInterrupts();
    arbitrate();
}

// Enabling a channel starts it from the programmed addresses and count.
void DmaController::writeControl(unsigned n, const RegisterFile::WriteResult& w)
{
    if (!CCR_EN.isSetIn(w.after & ~w.before)) {
        return;
    }
    Channel& channel = channels_[n];
    channel.peripheralAddress = regs_.get(at(CPAR, n));
    channel.memoryAddress = regs_.get(at(CMAR, n));
    channel.programmedCount = regs_.get(at(CNDTR, n));
    const std::string name = "DMA1 channel " + std::to_string(n + 1);
    if (CCR_MEM2MEM.isSetIn(w.after) && CCR_CIRC.isSetIn(w.after)) {
        guestError("CH" + std::to_string(n + 1) + ".circ",
                   name + ": circular mode with MEM2MEM, which the manual forbids; the copy runs once");
    }
    if (CCR_PSIZE.in(w.after) == 3 || CCR_MSIZE.in(w.after) == 3) {
        guestError("CH" + std::to_string(n + 1) + ".size", name + ": PSIZE or MSIZE reserved (11); taken as 32 bits");
    }
}

// Each written 1 clears its flag; CGIF clears the channel's four.
void DmaController::clearFlags(uint32_t written)
{
    uint32_t isr = regs_.get(ISR);
    for (unsigned n = 0; n < kChannels; n++) {
        const uint32_t bits = (written >> (kFlagBits * n)) & 0xF;
        const uint32_t cleared = (bits & IFCR_CGIF.mask()) != 0 ? 0xF : bits;
        isr &= ~(cleared << (kFlagBits * n));
    }
    regs_.set(ISR, isr);
}

bool DmaController::requested(unsigned n) const
{
    for (const DmaRequest* request : channels_[n].requests) {
        if (request->level()) {
            return true;
        }
    }
    return false;
}

// A channel takes part in the arbitration while it is enabled, has data
// left and is asked for a transfer: by a request, or always in
// memory-to-memory mode. With DMA1's clock off nothing is served.
bool DmaController::ready(unsigned n) const
{
    const uint32_t ccr = regs_.get(at(CCR, n));
    return CCR_EN.isSetIn(ccr) && regs_.get(at(CNDTR, n)) != 0 && (CCR_MEM2MEM.isSetIn(ccr) || requested(n)) &&
           rcc_.clockEnabled(gate_);
}

void DmaController::arbitrate()
{
    if (transferTimer_.pending()) {
        return;
    }
    for (unsigned n = 0; n < kChannels; n++) {
        if (ready(n)) {
            transferTimer_.scheduleIn(transferTime());
            return;
        }
    }
}

// The arbiter: the highest PL wins, then the lowest channel number
// (RM0008 §13.3.2).
void DmaController::serve()
{
    int winner = -1;
    uint32_t winnerLevel = 0;
    for (unsigned n = 0; n < kChannels; n++) {
        const uint32_t level = CCR_PL.in(regs_.get(at(CCR, n)));
        if (ready(n) && (winner < 0 || level > winnerLevel)) {
            winner = static_cast<int>(n);
            winnerLevel = level;
        }
    }
    if (winner >= 0) {
        transfer(static_cast<unsigned>(winner));
    }
    arbitrate();
}

void DmaController::transfer(unsigned n)
{
    Channel& channel = channels_[n];
    const uint32_t ccr = regs_.get(at(CCR, n));
    const unsigned peripheralSize = sizeOf(CCR_PSIZE.in(ccr));
    const unsigned memorySize = sizeOf(CCR_MSIZE.in(ccr));
    // Addresses are aligned to their size by ignoring the low bits (RM0008 §13.4.5, §13.4.6).
    const uint32_t peripheralAddress = channel.peripheralAddress & ~(peripheralSize - 1);
    const uint32_t memoryAddress = channel.memoryAddress & ~(memorySize - 1);
    const bool fromMemory = CCR_DIR.isSetIn(ccr);
    const uint32_t source = fromMemory ? memoryAddress : peripheralAddress;
    const unsigned sourceSize = fromMemory ? memorySize : peripheralSize;
    const uint32_t destination = fromMemory ? peripheralAddress : memoryAddress;
    const unsigned destinationSize = fromMemory ? peripheralSize : memorySize;

    if (!reachable(source, sourceSize)) {
        transferError(n);
        return;
    }
    const uint32_t value = bus_.read(source, sourceSize);
    if (!reachable(destination, destinationSize)) {
        transferError(n);
        return;
    }
    bus_.write(destination, destinationSize, value & sizeMask(destinationSize));
    if (!CCR_MEM2MEM.isSetIn(ccr)) {
        for (DmaRequest* request : channel.requests) {
            if (request->level()) {
                request->acknowledge();
            }
        }
    }

    if (CCR_PINC.isSetIn(ccr)) {
        channel.peripheralAddress += peripheralSize;
    }
    if (CCR_MINC.isSetIn(ccr)) {
        channel.memoryAddress += memorySize;
    }
    uint32_t left = regs_.get(at(CNDTR, n)) - 1;
    if (left == channel.programmedCount / 2) {
        raise(n, ISR_HTIF.mask());
    }
    if (left == 0) {
        raise(n, ISR_TCIF.mask());
        if (CCR_CIRC.isSetIn(ccr) && !CCR_MEM2MEM.isSetIn(ccr)) {
            left = channel.programmedCount;
            channel.peripheralAddress = regs_.get(at(CPAR, n));
            channel.memoryAddress = regs_.get(at(CMAR, n));
        }
    }
    regs_.set(at(CNDTR, n), left);
    updateInterrupts();
}

// A bus error stops the channel: TEIF, and EN cleared by hardware
// (RM0008 §13.3.5). The count and the addresses stay where they were.
void DmaController::transferError(unsigned n)
{
    regs_.set(forChannel(CCR_EN, n, false), false);
    raise(n, ISR_TEIF.mask());
    updateInterrupts();
}

// What a DMA master reaches through the bus matrix: the memories and the
// peripheral space, not the core's private peripheral bus nor the bit-band
// aliases, which the core's own bus logic translates (PM0056 §2.2.5).
bool DmaController::reachable(uint32_t address, unsigned size) const
{
    constexpr uint32_t kPrivatePeripheralBus = 0xE0000000;
    constexpr uint32_t kAliasSize = 0x02000000;
    if (address >= kPrivatePeripheralBus || address - SystemBus::kSramAlias < kAliasSize ||
        address - SystemBus::kPeripheralAlias < kAliasSize) {
        return false;
    }
    return bus_.answers(address, size);
}

// A flag of the channel, with its global flag (GIFx: any of TC, HT, TE).
void DmaController::raise(unsigned n, uint32_t flag)
{
    regs_.set(ISR, regs_.get(ISR) | ((flag | ISR_GIF.mask()) << (kFlagBits * n)));
}

void DmaController::updateInterrupts()
{
    const uint32_t isr = regs_.get(ISR);
    for (unsigned n = 0; n < kChannels; n++) {
        const uint32_t flags = isr >> (kFlagBits * n);
        const uint32_t ccr = regs_.get(at(CCR, n));
        channels_[n].interrupt.set((ISR_TCIF.isSetIn(flags) && CCR_TCIE.isSetIn(ccr)) ||
                                   (ISR_HTIF.isSetIn(flags) && CCR_HTIE.isSetIn(ccr)) ||
                                   (ISR_TEIF.isSetIn(flags) && CCR_TEIE.isSetIn(ccr)));
    }
}

}  // namespace sim
