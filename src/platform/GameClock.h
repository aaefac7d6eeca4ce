#pragma once
// The clock a real host runs the game on: the real one, sped up for tests,
// stopped while the game may not go on (a window too small, a suspended
// process, a window minimised, a page hidden, a pause).
#include <chrono>
#include <limits>

namespace tallybot {

// The game's clock, in seconds, driven by the real one (seconds since the
// host started): the game time reached at an anchor in real time, plus the
// real time since the anchor times the rate.  With the anchor at 0 and a
// rate of 1 both conversions are the identity, to the last bit.  The clock
// can be stopped: the game time then stands where it was, and when the
// clock starts again it goes on from there, the real time in between left
// out.
class GameClock {
public:
    // rate: game seconds per real second, greater than 0.
    explicit GameClock(double rate) : rate_(rate) {}

    // The game time at a real time.
    double gameAt(double real) const { return stopped_ ? reached_ : reached_ + (real - anchor_) * rate_; }
    // The real time at which the game time comes: never while stopped.
    double realAt(double game) const
    {
        return stopped_ ? std::numeric_limits<double>::infinity() : anchor_ + (game - reached_) / rate_;
    }

    // Stops the clock at a real time; nothing when it is stopped already.
    void stop(double real)
    {
        if (stopped_)
            return;
        reached_ = gameAt(real);
        stopped_ = true;
    }
    // Starts it again at a real time; nothing when it is running.
    void start(double real)
    {
        if (!stopped_)
            return;
        anchor_ = real;
        stopped_ = false;
    }
    bool stopped() const { return stopped_; }
    double rate() const { return rate_; }

private:
    double rate_;
    double anchor_ = 0;  // real seconds
    double reached_ = 0; // game seconds at the anchor, or where the clock stopped
    bool stopped_ = false;
};

// The clock rate a text asks for: a positive decimal number ("20", "2.5",
// ".5"); anything else, or no text (nullptr), is 1.
double clockRateFromText(const char* text);

// The rate TALLYBOT_TEST_CLOCK_RATE in the environment asks for (by
// clockRateFromText), so that tests play a whole game in a few seconds.
double testClockRate();

// Seconds on the steady clock since the watch was made: a host's real time.
class SteadyWatch {
public:
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace tallybot
