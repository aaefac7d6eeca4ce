#pragma once
// One element of the speaker's queue, and the outputs that receive them.
namespace tallybot {

struct SoundElement {
    double start = 0; // host clock seconds at which it begins
    double hz = 0;    // frequency asked for; 0 for a pause
    double on = 0;    // sounding seconds
    double off = 0;   // silent seconds that follow
    double end() const { return start + on + off; }
};

// Receives every element once, when it is queued, with its place on the clock.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play(const SoundElement& element) = 0;
};

} // namespace tallybot
