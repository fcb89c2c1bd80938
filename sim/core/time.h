// Board time. One unit is 1/kTimeUnitsPerSecond s: 4 MHz x 1441440 (= 2 x
// lcm(1..16)), so that the period of every clock the STM32F103 can derive from
// HSI (8 MHz), HSE (8 MHz) and the PLL (4 MHz x 2..32) is a whole number of
// units, and so is every bus and timer clock divided from them.
#pragma once

#include <cstdint>

namespace sim {

using Time = uint64_t;

inline constexpr uint64_t kTimeUnitsPerSecond = 5'765'760'000'000ULL;
inline constexpr Time kNever = UINT64_MAX;

constexpr Time periodOfHz(uint64_t hz) { return kTimeUnitsPerSecond / hz; }
constexpr Time fromSeconds(uint64_t s) { return s * kTimeUnitsPerSecond; }
constexpr Time fromMilliseconds(uint64_t ms) { return ms * (kTimeUnitsPerSecond / 1000); }
constexpr Time fromMicroseconds(uint64_t us) { return us * (kTimeUnitsPerSecond / 1'000'000); }
// A nanosecond is not a whole number of units: rounded down.
constexpr Time fromNanoseconds(uint64_t ns)
{
    return static_cast<Time>(static_cast<unsigned __int128>(ns) * kTimeUnitsPerSecond / 1'000'000'000ULL);
}

// Rounded to the nearest nanosecond.
constexpr uint64_t toNanoseconds(Time t)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t) * 1'000'000'000ULL + kTimeUnitsPerSecond / 2) /
                                 kTimeUnitsPerSecond);
}

constexpr double toSeconds(Time t) { return static_cast<double>(t) / static_cast<double>(kTimeUnitsPerSecond); }

}  // namespace sim
