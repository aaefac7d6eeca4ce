#pragma once
// The speaker on a web page, through the square-wave synthesizer that the
// terminal's audio uses.  The page's audio callback (on the page's one
// thread) asks for each block of samples; every element is placed by its
// start on the host clock, mapped to the stream a little ahead of the block
// being rendered, and the mapping follows the audio clock if it drifts from
// the host's.  Until the page starts its audio (browsers allow that only
// after a key or a click) elements are let go: the game is silent, its
// timing the same.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/Host.h"
#include "platform/Sound.h"
#include "platform/audio/SquareSynth.h"

namespace tallybot {

class WebAudio : public SoundSink {
public:
    explicit WebAudio(Host& host) : host_(host) {}

    void play(const SoundElement& element) override;

    // The page's audio runs: blocks of blockSamples at sampleRate from now on.
    void start(int sampleRate, int blockSamples);
    bool started() const { return synth_ != nullptr; }

    // The next n samples of the stream.
    void fill(float* out, std::size_t n);

private:
    void followHostClock(std::int64_t at);

    Host& host_;
    std::unique_ptr<SquareSynth> synth_;
    std::deque<SoundElement> pending_;
    double rate_ = 0;
    double lead_ = 0;
    double base_ = 0; // the host time that stream sample 0 plays
    std::int64_t windowStart_ = 0;
    double minLag_ = 1e9;
};

} // namespace tallybot
