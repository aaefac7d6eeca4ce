#pragma once
// A band-limited square wave, rendered sample by sample from a timeline of
// tones.  Every edge of the wave is a band-limited step (a windowed-sinc
// BLEP) placed at its exact fractional sample time, so the wave has no
// aliasing to speak of and no clicks.  Tones that follow one another with
// no gap keep the oscillator running: a new pitch takes effect at the next
// edge, so the phase never jumps.  A tone that starts or ends in silence
// fades in or out over a millisecond.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace tallybot {

// The frequency the PC's timer chip gives for a wanted one: its 1193182 Hz
// input clock divided by a whole divisor from 1 to 65535.
double pcTimerFrequency(double hz);

// A tone on the sample timeline: samples [start, end) sound at hz (the
// frequency asked for; the synthesizer plays pcTimerFrequency(hz)).
struct ToneSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double hz = 0;
};

class SquareSynth {
public:
    // Half the length of the band-limited step, in samples.
    static constexpr int StepRadius = 16;
    // A tone may be added this many samples ahead of position() and still
    // be placed exactly, joined to the tone before it where they touch.
    static constexpr int Lookahead = 2 * StepRadius + 4;

    explicit SquareSynth(double sampleRate, double amplitude = 0.25);

    // Tones are added in order of their start.  A tone that begins before
    // the last one ends, or before what is already rendered, is cut to
    // begin after them; tones above the audible band are left out.
    void add(ToneSpan span);

    // Renders the next n samples, from position() on, into out (-1..1).
    void render(float* out, std::size_t n);

    // The index of the next sample render() gives.
    std::int64_t position() const { return pos_; }
    // True while no tone is sounding or waiting.
    bool idle() const { return spans_.empty(); }

private:
    struct Span {
        std::int64_t start = 0;
        std::int64_t end = 0;
        double halfPeriod = 0; // samples
        bool joinPrev = false; // runs on from the tone before, no fade in
        bool joinNext = false; // runs on into the next tone, no fade out
    };

    static constexpr std::size_t Ring = 64; // more than the reach of one step
    static constexpr int Phases = 64;       // table entries per sample

    void generate(std::int64_t horizon);
    void addStep(double t, double height);
    void setLevel(std::int64_t at, double level);
    double stepIntegral(double x) const;
    double envelope(std::int64_t j);
    std::int64_t fadeLength(const Span& s) const;
    void dropDone();

    double rate_;
    double amplitude_;
    std::int64_t fade_;
    std::array<float, 2 * StepRadius * Phases + 2> table_{};

    std::deque<Span> spans_;
    std::int64_t pos_ = 0; // next sample out
    std::int64_t lastEnd_ = 0;

    // The generator runs StepRadius samples ahead of the output.
    std::size_t genIndex_ = 0; // span the generator is in or waiting for
    std::int64_t genHorizon_ = 0; // edges before this time are emitted
    std::int64_t settledAt_ = 0;  // no step reaches a sample from here on
    bool running_ = false;
    double genLevel_ = 0;
    double nextEdge_ = 0;
    double half_ = 0;
    double pendingHalf_ = 0;

    std::size_t outIndex_ = 0; // span the output is in or waiting for
    double outLevel_ = 0;
    std::array<double, Ring> acc_{};
    std::array<double, Ring> delta_{};
};

} // namespace tallybot
