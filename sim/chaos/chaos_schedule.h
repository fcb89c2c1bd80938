// A seeded schedule of bus and device misbehaviour: from one seed, a few
// misbehaviours drawn from every kind the board can suffer (a refused
// acknowledge, a clock held at any bit for a microsecond or for good, a data
// line held, pulsed or glitched at any clock edge, START/STOP glitches, wrong
// data, a second device, a device at another address, another master, a slow
// or dead crystal). The same seed gives the same schedule on every machine:
// the draws use the 64-bit Mersenne Twister's raw output only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/bus/competing_master.h"
#include "sim/bus/line_glitch.h"

namespace sim {

struct Misbehaviour {
    enum class Kind {
        DeviceNack,       // the device refuses its n-th acknowledge
        DeviceData,       // the device sends `value` instead of the register's content
        DeviceStretch,    // the device holds SCL low after the register byte
        DeviceAddress,    // the MPU-6050 at 0x69 (AD0 high)
        NoDevice,         // nothing on the bus answers
        SecondDevice,     // another device at `value`, sending `data`
        SclHold,          // SCL held low at a falling edge
        SdaHold,          // SDA held low at an edge
        SdaPulse,         // SDA pulled low for microseconds
        SdaGlitch,        // SDA pulled low for nanoseconds
        StartStopGlitch,  // SDA pulled low and let go inside SCL's high phase
        SclGlitch,        // a runt low pulse on SCL inside its high phase
        SdaStuck,         // SDA held low from power-up
        OtherMaster,      // another master joins a START with its own address byte
        CrystalSlow,      // the crystal takes `hold` to start
        CrystalDead,      // the crystal never starts
    };

    Kind kind;
    unsigned index = 0;       // acknowledge, SCL edge (from 1) or START to join
    bool risingEdge = false;  // for the line kinds: the SCL edge counted
    Time delay = 0;           // after the edge
    Time hold = 0;            // how long; kNever for good
    uint8_t value = 0;        // a data byte, a 7-bit address, or an address byte
    uint8_t data = 0;

    std::string describe() const;
    LineGlitch::Settings lineGlitch() const;
};

class ChaosSchedule {
public:
    static ChaosSchedule generate(uint64_t seed);

    uint64_t seed() const { return seed_; }
    const std::vector<Misbehaviour>& misbehaviours() const { return misbehaviours_; }

    // One line per misbehaviour, after a header line with the seed.
    void print(std::ostream& out) const;
    // The misbehaviours the board itself builds: device faults, a missing or
    // moved device, a stuck data line, the crystal.
    void configure(BoardOptions& options) const;
    // Long enough for a healthy run plus the read's whole budget, on the
    // clock the schedule leaves the firmware (a crystal that fails leaves it
    // on HSI, nine times slower than the PLL it expects).
    Time boardTimeLimit() const;

private:
    uint64_t seed_ = 0;
    std::vector<Misbehaviour> misbehaviours_;
};

// The misbehaviours that are extra participants on a built board's bus:
// line glitches, a second device with its own pins, another master.
class ChaosRig {
public:
    ChaosRig(Board& board, const ChaosSchedule& schedule);
    ~ChaosRig();

private:
    std::vector<std::unique_ptr<LineGlitch>> glitches_;
    std::unique_ptr<I2cDevice> secondDevice_;
    std::unique_ptr<I2cDevicePort> secondPort_;
    std::unique_ptr<CompetingMaster> otherMaster_;
};

}  // namespace sim
