#pragma once
// The PC's timer: the BIOS counts its ticks 18.2 times a second, and both the
// game's clock and the speaker's note lengths are measured in them.
namespace tallybot {

constexpr double TimerHz = 18.2;

} // namespace tallybot
