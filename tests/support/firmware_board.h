// The firmware image on the emulated board, for tests that call its functions
// or run it whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace velquarin_test {

// The image under test (the firmware build's velquarin.elf).
const std::string& firmwarePath();
// A small image of tests/images/ by name (the firmware build puts NAME.elf there).
std::string testImagePath(const std::string& name);

// A board with the image loaded and run up to the first instruction of main:
// RAM initialised, the clock tree at 72 MHz, the constructors run.
std::unique_ptr<sim::Board> bootToMain(const sim::BoardOptions& options = {});

// Calls a firmware function that must return; fails the test otherwise.
uint32_t call(sim::Board& board, const std::string& function, const std::vector<uint32_t>& args = {},
              sim::Time limit = sim::fromMilliseconds(100));

// Lets the bytes still in the USART leave, with the core halted.
void drainConsole(sim::Board& board);

// Calls a function and returns the console bytes it sent.
std::string consoleOf(sim::Board& board, const std::string& function, const std::vector<uint32_t>& args = {},
                      uint32_t* result = nullptr);

// Copies a NUL-terminated text into free RAM (above .bss, below the stack)
// and returns its address; each call uses a fresh area.
uint32_t placeString(sim::Board& board, const std::string& text);

// Reads a firmware global by name.
uint32_t read32(const sim::Board& board, const std::string& symbol, unsigned index = 0);
uint16_t read16(const sim::Board& board, const std::string& symbol);
uint8_t read8(const sim::Board& board, const std::string& symbol, unsigned index = 0);
void write8(sim::Board& board, const std::string& symbol, uint8_t value, unsigned index = 0);
void write16(sim::Board& board, const std::string& symbol, uint16_t value);
void write32(sim::Board& board, const std::string& symbol, uint32_t value, unsigned index = 0);

}  // namespace velquarin_test
