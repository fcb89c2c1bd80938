/*
 * Gives tests a board that runs the firmware image and lets them call its functions and look at
 * its globals. bootToMain() loads the image and runs it to the breakpoint at main, throwing if
 * either step fails. call() runs one function on such a board, and consoleOf() wraps it between
 * two drainConsole() calls to cut out the text it sent. The other helpers turn a symbol's name
 * into an address and read or write there, while placeString() supplies addresses for text
 * arguments.
 */
#include "tests/support/firmware_board.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velquarin_test {

namespace {

// Free RAM between the image's .bss (about 1 KB) and the stack below 0x20005000.
constexpr uint32_t kScratchStart = 0x20002000;
constexpr uint32_t kScratchEnd = 0x20003800;

}  // namespace

const std::string& firmwarePath()
{
    static const std::string path = VELQUARIN_FIRMWARE;
    return path;
}

std::string testImagePath(const std::string& name) { return std::string(VELQUARIN_TEST_IMAGES) + "/" + name + ".elf"; }

std::unique_ptr<sim::Board> bootToMain(const sim::BoardOptions& options)
{
    auto board = std::make_unique<sim::Board>(options);
    const sim::Status loaded = board->load(firmwarePath());
    if (!loaded.isOk()) {
        throw std::runtime_error(loaded.message());
    }
    const sim::Board::Outcome outcome = board->runUntil("main", sim::fromMilliseconds(50));
    if (outcome.end != sim::Board::End::Breakpoint) {
        throw std::runtime_error("the image did not reach main: " + outcome.message);
    }
    return board;
}

uint32_t call(sim::Board& board, const std::string& function, const std::vector<uint32_t>& args, sim::Time limit)
{
    const sim::StatusOr<uint32_t> result = board.call(function, args, limit);
    if (!result.isOk()) {
        // Not fatal: the test goes on with 0 as the result, but the failure is recorded even if
        // the caller ignores the value.
        ADD_FAILURE() << function << ": " << result.message();
        return 0;
    }
    return result.value();
}

void drainConsole(sim::Board& board)
{
    while (board.usart1().transmitting()) {
        // Ten bit times are one frame: a start bit, eight data bits and a stop bit.
        board.haltFor(board.usart1().bitTime() * 10);
    }
}

std::string consoleOf(sim::Board& board, const std::string& function, const std::vector<uint32_t>& args,
                      uint32_t* result)
{
    drainConsole(board);
    // Taken after the first drain, so bytes from earlier calls are counted here and stay out of
    // the result.
    const size_t before = board.console().size();
    const uint32_t value = call(board, function, args, sim::fromSeconds(2));
    // The last bytes handed to the USART are still on the line: let them
    // leave while the core stays where the call left it.
    drainConsole(board);
    if (result != nullptr) {
        *result = value;
    }
    return board.console().substr(before);
}

uint32_t placeString(sim::Board& board, const std::string& text)
{
    static uint32_t next = kScratchStart;
    // A text that would pass kScratchEnd with its NUL goes back to kScratchStart, over the texts
    // placed there first.
    if (next + text.size() + 1 > kScratchEnd) {
        next = kScratchStart;
    }
    const uint32_t address = next;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    board.writeBytes(address, bytes);
    // Rounds up to a multiple of 4: "abcd" takes 5 bytes at 0x20002000, so the next text starts at
    // 0x20002008.
    next = (address + static_cast<uint32_t>(bytes.size()) + 3) & ~3u;
    return address;
}

uint32_t read32(const sim::Board& board, const std::string& symbol, unsigned index)
{
    return board.read32(board.symbolAddress(symbol) + 4 * index);
}

uint16_t read16(const sim::Board& board, const std::string& symbol) { return board.read16(board.symbolAddress(symbol)); }

uint8_t read8(const sim::Board& board, const std::string& symbol, unsigned index)
{
    return board.read8(board.symbolAddress(symbol) + index);
}

void write8(sim::Board& board, const std::string& symbol, uint8_t value, unsigned index)
{
    board.write8(board.symbolAddress(symbol) + index, value);
}

void write16(sim::Board& board, const std::string& symbol, uint16_t value)
{
    board.write16(board.symbolAddress(symbol), value);
}

void write32(sim::Board& board, const std::string& symbol, uint32_t value, unsigned index)
{
    board.write32(board.symbolAddress(symbol) + 4 * index, value);
}

}  // namespace velquarin_test
