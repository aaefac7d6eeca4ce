#pragma once
// Places the speaker's elements on an audio stream that runs on a clock of
// its own (an audio device's, or a web page's), and keeps that placement
// following the host clock by which the elements are timed.
//
// Host time t plays at stream sample (t - base) * rate, where base is the
// host time of sample 0: the mapping.  The stream is kept a little more than
// one block behind the host clock, so that an element queued "now" still
// lies ahead of the next block when the output takes it in, and never ahead
// of the clock.  The mapping moves back as soon as the stream comes too
// close (between tones, or at once when it has all but caught the clock up),
// and moves up when it has stayed too far behind for a whole second, so that
// sound never lags the screen for long.
//
// A tune stays whole while the mapping moves: an element that follows the
// one before it without a gap keeps that one's mapping, so the elements of a
// chain sit end to end on the stream whenever they were queued.
//
// Nothing here touches a device or a clock: the output passes in the host
// time it sees and the stream position it renders.
#include <cstdint>
#include <optional>

#include "pc/Sound.h"
#include "sound/SquareSynth.h"

namespace tallybot {

class ClockFollower {
public:
    // How far behind the host clock the stream is kept, beyond one block:
    // room for the device's jitter, and little enough that a tone reaches
    // the device within 20 ms of its call (a block of 512 samples is 11.6).
    static constexpr double Margin = 0.005;

    // A stream of sampleRate samples a second, asked for in blocks of
    // blockSamples (the longest an element may wait to be taken in); hostNow
    // is the host clock as its first block is asked for.  The stream starts
    // at the lag each move aims for, a block and the margin behind it.
    ClockFollower(double sampleRate, int blockSamples, double hostNow);

    // The element's tone on the stream, or nothing for a pause or a silent
    // element (which still carries a chain on).  Elements are given in the
    // order in which they were queued.
    std::optional<ToneSpan> place(const SoundElement& element);

    // After each block: `at` is the block's first sample, hostNow the host
    // clock when the block was asked for, and idle whether no tone is
    // sounding or waiting on the stream.
    void follow(std::int64_t at, double hostNow, bool idle);

    // The host time that stream sample `at` plays, for an element placed now
    // that starts a chain.
    double hostTimeAt(std::int64_t at) const { return base_ + static_cast<double>(at) / rate_; }
    // The lag behind the host clock that each move of the mapping aims for.
    double targetLag() const { return block_ + Margin; }

private:
    void moveBy(double seconds, std::int64_t at);

    double rate_;
    double block_; // seconds
    double base_;  // the host time of stream sample 0

    // The chain of gapless elements being placed: where it began on the host
    // clock and on the stream, and where on the host clock it ends.
    double chainHost_ = 0;
    std::int64_t chainSample_ = 0;
    double chainEnd_ = -1;

    // The run of blocks since the stream last came within reach of the
    // target, and the least lag in it.
    std::int64_t farSince_ = 0;
    double minLag_ = 1e9;
};

} // namespace tallybot
