#include "sim/chaos/chaos_schedule.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <random>

#include "sim/bus/i2c_device_port.h"
#include "sim/devices/faulty_device.h"
#include "sim/devices/mpu6050.h"

namespace sim {

namespace {

using Kind = Misbehaviour::Kind;

// The firmware's bus runs at 5 kHz: 100 us per clock phase, and one read
// transaction (address, register, repeated START, address, data) takes about
// 38 falling edges of SCL after power-up.
constexpr Time kHalfPeriod = fromMicroseconds(100);
constexpr unsigned kEdgesInRead = 40;

// A healthy run parks after about 4.1 s; the read may take its whole 1 s
// budget on top, then the report is printed.
constexpr Time kHealthyRunWithBudget = fromSeconds(8);
// Without its crystal the firmware stays on HSI (8 MHz) where it expects
// 72 MHz from the PLL: its millisecond tick and its baud rate stretch by 9.
// It gives up waiting for the crystal after 1 to 3 ms.
constexpr uint64_t kHsiStretch = 9;
constexpr Time kCrystalWait = fromMilliseconds(1);

struct KindWeight {
    Kind kind;
    unsigned weight;
};
constexpr std::array<KindWeight, 16> kKinds{{
    {Kind::DeviceNack, 10}, {Kind::DeviceData, 6},       {Kind::DeviceStretch, 4}, {Kind::DeviceAddress, 3},
    {Kind::NoDevice, 3},    {Kind::SecondDevice, 6},     {Kind::SclHold, 12},      {Kind::SdaHold, 8},
    {Kind::SdaPulse, 8},    {Kind::SdaGlitch, 6},        {Kind::StartStopGlitch, 8}, {Kind::SclGlitch, 6},
    {Kind::SdaStuck, 2},    {Kind::OtherMaster, 6},      {Kind::CrystalSlow, 4},   {Kind::CrystalDead, 2},
}};

// Draws from the generator's raw output only, so that a seed means the same
// schedule whatever the standard library's distributions do.
class Draw {
public:
    explicit Draw(uint64_t seed) : rng_(seed) {}

    uint64_t below(uint64_t n) { return rng_() % n; }
    bool percent(unsigned p) { return below(100) < p; }
    Time between(Time low, Time high) { return low + below(high - low + 1); }
    // Spread evenly over the decades from `low` up to `high`.
    Time logUniform(Time low, Time high)
    {
        unsigned decades = 0;
        for (Time t = low; t < high / 10; t *= 10) {
            decades++;
        }
        Time base = low;
        for (uint64_t d = below(decades + 1); d > 0; d--) {
            base *= 10;
        }
        const Time value = base + below(base * 9);
        return value < high ? value : high;
    }

private:
    std::mt19937_64 rng_;
};

Kind drawKind(Draw& draw)
{
    unsigned total = 0;
    for (const KindWeight& k : kKinds) {
        total += k.weight;
    }
    unsigned pick = static_cast<unsigned>(draw.below(total));
    for (const KindWeight& k : kKinds) {
        if (pick < k.weight) {
            return k.kind;
        }
        pick -= k.weight;
    }
    return kKinds.back().kind;
}

Misbehaviour drawMisbehaviour(Kind kind, Draw& draw)
{
    Misbehaviour m{kind};
    const auto atEdge = [&](bool rising) {
        m.risingEdge = rising;
        m.index = 1 + static_cast<unsigned>(draw.below(kEdgesInRead));
    };
    switch (kind) {
    case Kind::DeviceNack: m.index = static_cast<unsigned>(draw.below(4)); break;
    case Kind::DeviceData: m.value = static_cast<uint8_t>(draw.below(256)); break;
    case Kind::DeviceStretch: m.hold = draw.logUniform(fromMicroseconds(1), fromSeconds(10)); break;
    case Kind::SecondDevice: {
        static constexpr std::array<uint8_t, 3> kAt{0x68, 0x69, 0x50};
        m.value = draw.percent(70) ? kAt[draw.below(kAt.size())] : static_cast<uint8_t>(draw.below(128));
        m.data = static_cast<uint8_t>(draw.below(256));
        break;
    }
    case Kind::SclHold:
        atEdge(false);
        m.delay = draw.below(kHalfPeriod / 2);
        m.hold = draw.percent(10) ? kNever : draw.logUniform(fromMicroseconds(1), fromSeconds(10));
        break;
    case Kind::SdaHold:
        atEdge(draw.percent(50));
        m.delay = draw.below(kHalfPeriod);
        m.hold = draw.percent(15) ? kNever : draw.logUniform(fromMicroseconds(100), fromSeconds(10));
        break;
    case Kind::SdaPulse:
        atEdge(draw.percent(50));
        m.delay = draw.below(kHalfPeriod);
        m.hold = draw.logUniform(fromMicroseconds(1), fromMicroseconds(100));
        break;
    case Kind::SdaGlitch:
        atEdge(draw.percent(50));
        m.delay = draw.below(kHalfPeriod);
        m.hold = draw.between(fromNanoseconds(10), fromNanoseconds(500));
        break;
    case Kind::StartStopGlitch:
        atEdge(true);
        m.delay = draw.between(fromMicroseconds(5), fromMicroseconds(90));
        m.hold = draw.between(fromMicroseconds(1), kHalfPeriod - m.delay - fromMicroseconds(2));
        break;
    case Kind::SclGlitch:
        atEdge(true);
        m.delay = draw.between(fromMicroseconds(5), fromMicroseconds(90));
        m.hold = draw.between(fromNanoseconds(50), fromMicroseconds(5));
        break;
    case Kind::OtherMaster:
        m.index = static_cast<unsigned>(draw.below(2));
        m.value = static_cast<uint8_t>(draw.below(256));
        break;
    case Kind::CrystalSlow: m.hold = draw.logUniform(fromMicroseconds(1), fromSeconds(5)); break;
    case Kind::DeviceAddress:
    case Kind::NoDevice:
    case Kind::SdaStuck:
    case Kind::CrystalDead: break;
    }
    return m;
}

std::string formatTime(Time t)
{
    if (t == kNever) {
        return "good";
    }
    const uint64_t ns = toNanoseconds(t);
    char text[32];
    if (ns < 1000) {
        std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    } else if (ns < 1'000'000) {
        std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(ns) / 1e3);
    } else if (ns < 1'000'000'000) {
        std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ns) / 1e9);
    }
    return text;
}

std::string hex(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

}  // namespace

LineGlitch::Settings Misbehaviour::lineGlitch() const
{
    const bool scl = kind == Kind::SclHold || kind == Kind::SclGlitch;
    return LineGlitch::Settings{scl ? I2cBus::Line::Scl : I2cBus::Line::Sda, risingEdge, index, delay, hold};
}

std::string Misbehaviour::describe() const
{
    const std::string edge = std::string(risingEdge ? "rising" : "falling") + " edge #" + std::to_string(index);
    const std::string line = "low " + formatTime(delay) + " after SCL's " + edge + ", for " + formatTime(hold);
    switch (kind) {
    case Kind::DeviceNack:
        return "device-nack: the MPU-6050 refuses its acknowledge #" + std::to_string(index) +
               " (0 = its first address)";
    case Kind::DeviceData: return "device-data: the MPU-6050 sends " + hex(value) + " for every byte read";
    case Kind::DeviceStretch:
        return "device-stretch: the MPU-6050 holds SCL low for " + formatTime(hold) + " after the register byte";
    case Kind::DeviceAddress: return "device-address: the MPU-6050 answers at 0x69 (AD0 high)";
    case Kind::NoDevice: return "no-device: no MPU-6050 on the bus";
    case Kind::SecondDevice:
        return "second-device: another device at " + hex(value) + " sends " + hex(data) + " for every byte read";
    case Kind::SclHold: return "scl-hold: SCL held " + line;
    case Kind::SdaHold: return "sda-hold: SDA held " + line;
    case Kind::SdaPulse: return "sda-pulse: SDA pulled " + line;
    case Kind::SdaGlitch: return "sda-glitch: SDA pulled " + line;
    case Kind::StartStopGlitch: return "start-stop-glitch: SDA pulled " + line;
    case Kind::SclGlitch: return "scl-glitch: SCL pulled " + line;
    case Kind::SdaStuck: return "sda-stuck: SDA held low from power-up";
    case Kind::OtherMaster:
        return "other-master: another master joins START #" + std::to_string(index) + " with address byte " +
               hex(value);
    case Kind::CrystalSlow: return "crystal-slow: the crystal takes " + formatTime(hold) + " to start";
    case Kind::CrystalDead: return "crystal-dead: the crystal never starts";
    }
    return "?";
}

ChaosSchedule ChaosSchedule::generate(uint64_t seed)
{
    ChaosSchedule schedule;
    schedule.seed_ = seed;
    Draw draw(seed);
    // One seed in twenty leaves the bus healthy, as a control.
    const unsigned count = draw.percent(5) ? 0 : 1 + static_cast<unsigned>(draw.below(3));
    while (schedule.misbehaviours_.size() < count) {
        const Kind kind = drawKind(draw);
        bool drawn = false;
        for (const Misbehaviour& m : schedule.misbehaviours_) {
            drawn = drawn || m.kind == kind;
        }
        if (!drawn) {
            schedule.misbehaviours_.push_back(drawMisbehaviour(kind, draw));
        }
    }
    return schedule;
}

void ChaosSchedule::print(std::ostream& out) const
{
    out << "chaos: seed " << seed_ << ", " << misbehaviours_.size() << " misbehaviour"
        << (misbehaviours_.size() == 1 ? "" : "s") << '\n';
    for (const Misbehaviour& m : misbehaviours_) {
        out << "chaos:   " << m.describe() << '\n';
    }
}

void ChaosSchedule::configure(BoardOptions& options) const
{
    for (const Misbehaviour& m : misbehaviours_) {
        switch (m.kind) {
        case Kind::DeviceNack: options.deviceFaults.nackAcknowledge = m.index; break;
        case Kind::DeviceData: options.deviceFaults.data = m.value; break;
        case Kind::DeviceStretch: options.deviceFaults.stretchAfterRegister = m.hold; break;
        case Kind::DeviceAddress: options.deviceAd0High = true; break;
        case Kind::NoDevice: options.device = false; break;
        case Kind::SdaStuck: options.sdaStuckLow = true; break;
        case Kind::CrystalSlow: options.clocks.hseStartup = m.hold; break;
        case Kind::CrystalDead: options.clocks.hseDead = true; break;
        default: break;
        }
    }
}

Time ChaosSchedule::boardTimeLimit() const
{
    Time limit = kHealthyRunWithBudget;
    for (const Misbehaviour& m : misbehaviours_) {
        if (m.kind == Kind::CrystalDead || (m.kind == Kind::CrystalSlow && m.hold > kCrystalWait)) {
            limit = kHealthyRunWithBudget * kHsiStretch;
        }
    }
    return limit;
}

ChaosRig::ChaosRig(Board& board, const ChaosSchedule& schedule)
{
    for (const Misbehaviour& m : schedule.misbehaviours()) {
        switch (m.kind) {
        case Kind::SclHold:
        case Kind::SdaHold:
        case Kind::SdaPulse:
        case Kind::SdaGlitch:
        case Kind::StartStopGlitch:
        case Kind::SclGlitch:
            glitches_.push_back(std::make_unique<LineGlitch>(board.i2cBus(), board.scheduler(), m.lineGlitch()));
            break;
        case Kind::SecondDevice: {
            FaultyDevice::Faults faults;
            faults.address = m.value;
            faults.data = m.data;
            secondDevice_ = std::make_unique<FaultyDevice>(std::make_unique<Mpu6050>(), faults);
            secondPort_ = std::make_unique<I2cDevicePort>(board.i2cBus(), board.scheduler());
            secondPort_->attach(*secondDevice_);
            break;
        }
        case Kind::OtherMaster:
            otherMaster_ = std::make_unique<CompetingMaster>(board.i2cBus(), board.scheduler(), kHalfPeriod,
                                                             CompetingMaster::Settings{m.value, m.index});
            break;
        default: break;
        }
    }
}

ChaosRig::~ChaosRig() = default;

}  // namespace sim
