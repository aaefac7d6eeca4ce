#pragma once
// Facts of the VGA in colour text mode that every display of the emulated
// PC shares: how a 6-bit palette value looks and how fast text blinks.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pc/EgaColours.h"
#include "pc/Timer.h"

namespace tallybot {

// A VGA blinks with 16 frames on and 16 off at 70.086 Hz (about 228 ms each).
constexpr double BlinkHalfPeriod = 16 / 70.086;

// Whether blinking text shows at display time t (seconds): it starts shown.
inline bool blinkShown(double t) { return static_cast<long long>(std::floor(t / BlinkHalfPeriod)) % 2 == 0; }

// The blink of a host that paints frames (the terminal, the window): a
// change of the blink is shown with the game's frame nearest to it, up to
// Slack before or after it, and only when no frame comes in that time on
// its own.  So in play, where the game draws a frame every tick of 3/18.2
// s, every change rides on a frame the game writes anyway.  The changes
// keep their places on the clock, so a half of the blink lasts its 228 ms
// on the average; the phase shown only ever moves on.
class BlinkFold {
public:
    // Half a tick, and half a millisecond for the ticks' jitter.
    static constexpr double Slack = 1.5 / TimerHz + 0.0005;

    // Whether blinking text is to be shown at real time t, with a frame of
    // the game painted then or without one: with a frame, a change due
    // within the slack is taken now; without one, only a change the slack
    // has passed (less a millisecond, for a wake-up that lands a little
    // early).
    bool shown(double t, bool withFrame)
    {
        const double at = withFrame ? t + Slack : t - Slack + 0.001;
        half_ = std::max(half_, static_cast<long long>(std::floor(at / BlinkHalfPeriod)));
        return half_ % 2 == 0;
    }
    // When the next change is to be shown without a frame.
    double lateChange() const { return static_cast<double>(half_ + 1) * BlinkHalfPeriod + Slack; }

private:
    long long half_ = -1; // the half-period shown, counted from the host's start
};

// The 24-bit colour (0xRRGGBB) of a 6-bit EGA palette value rgbRGB: bits
// 0-2 are blue, green and red at two thirds, bits 3-5 the same at one third
// (the table of web/ega-colours.hex, which the page and the picture tool share).
constexpr std::uint32_t egaToRgb(int v) { return EgaColours[v & 63]; }

} // namespace tallybot
