#pragma once
// How a host that paints frames shows the VGA's blink.
#include <algorithm>
#include <cmath>

#include "pc/Timer.h"
#include "pc/Vga.h"

namespace tallybot {

// The blink of a host whose frames cost (the terminal): a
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

} // namespace tallybot
