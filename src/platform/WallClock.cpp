/*
 * Reads the local time, and mixes a seed from two clocks, the process id and system entropy.
 */
#include "platform/WallClock.h"

#include <chrono>
#include <random>
#include <unistd.h>

#include "pc/Seed.h"

namespace tallybot {

std::tm localWallTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

std::uint32_t seedFromTheClocks()
{
    std::random_device entropy; // the kernel's, or the browser's crypto.getRandomValues
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const auto steady = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The process id starts at bit 40 and the 32-bit entropy fills bits 8 to 39, so the two do not
    // overlap.
    const auto extra = (static_cast<std::uint64_t>(::getpid()) << 40) ^ (static_cast<std::uint64_t>(entropy()) << 8);
    return seedFrom(wall, steady, extra);
}

} // namespace tallybot
