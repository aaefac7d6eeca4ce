#pragma once
// A 32-bit seed for the random numbers, stirred from readings that differ
// from run to run (the wall clock, the steady clock, something of the host's).
#include <cstdint>

namespace tallybot {

inline std::uint64_t mixBits(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

inline std::uint32_t seedFrom(std::uint64_t wall, std::uint64_t steady, std::uint64_t extra)
{
    const std::uint64_t x = mixBits(wall ^ mixBits(steady) ^ extra);
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

} // namespace tallybot
