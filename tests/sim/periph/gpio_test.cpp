// A GPIO port tells every listener of a pin's drive: another block wired to
// the port beside the board's own wiring (the LED's waveform on PC13) leaves
// that wiring in place.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/board.h"

namespace {

constexpr uint32_t CRH = 0x04;
constexpr uint32_t BSRR = 0x10;
constexpr unsigned kLedPin = 13;

TEST(GpioListeners, ASecondListenerLeavesTheBoardsWiringInPlace)
{
    sim::Board board;
    sim::GpioPort& port = board.gpio('C');
    std::vector<sim::GpioPort::Drive> seen;
    port.onDriveChange([&](unsigned pin, sim::GpioPort::Drive drive) {
        if (pin == kLedPin) {
            seen.push_back(drive);
        }
    });

    port.busWrite(CRH, 4, 0x44244444);           // PC13: push-pull output, 2 MHz
    port.busWrite(BSRR, 4, 1u << (16 + kLedPin));  // low: the LED lights
    EXPECT_TRUE(board.ledLit());
    port.busWrite(BSRR, 4, 1u << kLedPin);
    EXPECT_FALSE(board.ledLit());

    EXPECT_EQ(seen, (std::vector<sim::GpioPort::Drive>{sim::GpioPort::Drive::Low, sim::GpioPort::Drive::High}));
}

}  // namespace
