#pragma once
// The speaker on a web page, through the square-wave synthesizer that the
// terminal's audio uses.  The page's audio callback (on the page's one
// thread) asks for each block of samples; every element is placed by its
// start on the host clock and the stream follows the host clock by the same
// rules as the audio device's (ClockFollower.h), a tune kept whole however
// its elements are queued.  Browsers start the page's audio only after a
// key or a click, and the stream runs some time after that: the elements
// queued before it runs are kept, and the tune still sounding when it
// starts (the one the first key began) plays from the stream's first
// sample on, whole, the rest after it on the game's clock; sounds that
// ended before are let go.  The page stops its audio while the speaker is
// silent (an idle audio device costs the browser more than the game does)
// and starts it again for the next element, by the same rule.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "pc/Host.h"
#include "pc/Sound.h"
#include "sound/ClockFollower.h"
#include "sound/SquareSynth.h"

namespace tallybot {

class WebAudio : public SoundSink {
public:
    explicit WebAudio(Host& host) : host_(host) {}

    void play(const SoundElement& element) override;

    // The page's audio runs: blocks of blockSamples at sampleRate from now on.
    void start(int sampleRate, int blockSamples);
    // The page's audio has stopped (the speaker was silent): the elements
    // queued from now on wait for the next start, and the first of them asks
    // the page for its audio again.
    void stop();
    // Whether the stream has nothing to play: no tone sounding, none waiting.
    bool idle() const;

    // The next n samples of the stream.
    void fill(float* out, std::size_t n);

private:
    Host& host_;
    std::unique_ptr<SquareSynth> synth_;
    std::optional<ClockFollower> clock_;
    std::deque<SoundElement> pending_;
    bool stopped_ = false; // stopped since a start, and the page not asked again
};

} // namespace tallybot
