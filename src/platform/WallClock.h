#pragma once
// What a real host reads of the machine's clocks for the game: the local
// time for the score stamps, and a seed that differs from run to run.
#include <cstdint>
#include <ctime>

namespace tallybot {

// The local wall-clock time now.
std::tm localWallTime();

// A seed stirred from the wall clock, the steady clock, the process and the
// system's entropy: two runs started together still differ.
std::uint32_t seedFromTheClocks();

} // namespace tallybot
