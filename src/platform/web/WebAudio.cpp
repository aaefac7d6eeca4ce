#include "platform/web/WebAudio.h"

#include <algorithm>
#include <cmath>

namespace tallybot {

namespace {

// How far behind the host clock the stream is placed, beyond two blocks.
constexpr double Margin = 0.010;
// Elements queued further ahead than the speaker's queue could ever hold
// are let go oldest first, so that a stalled page cannot grow the list.
constexpr std::size_t MaxPending = 4096;

} // namespace

void WebAudio::play(const SoundElement& element)
{
    if (!synth_ || !(element.hz > 0 && element.on > 0))
        return;
    if (pending_.size() >= MaxPending)
        pending_.pop_front();
    pending_.push_back(element);
}

void WebAudio::start(int sampleRate, int blockSamples)
{
    if (synth_ || sampleRate <= 0 || blockSamples <= 0)
        return;
    rate_ = sampleRate;
    synth_ = std::make_unique<SquareSynth>(rate_);
    lead_ = 2.0 * blockSamples / rate_ + Margin;
    base_ = host_.now() - lead_;
}

void WebAudio::fill(float* out, std::size_t n)
{
    if (!synth_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    for (const SoundElement& e : pending_) {
        const auto start = static_cast<std::int64_t>(std::llround((e.start - base_) * rate_));
        const auto end = static_cast<std::int64_t>(std::llround((e.start + e.on - base_) * rate_));
        synth_->add({start, end, e.hz});
    }
    pending_.clear();
    const std::int64_t from = synth_->position();
    synth_->render(out, n);
    followHostClock(from);
}

// The host time that sample `at` plays, against the host clock now: the
// stream should stay a little behind it, never ahead.
void WebAudio::followHostClock(std::int64_t at)
{
    const double lag = host_.now() - (base_ + static_cast<double>(at) / rate_);
    minLag_ = std::min(minLag_, lag);
    if (static_cast<double>(at - windowStart_) < rate_)
        return;
    // Once a second: too close (elements would come late) or too far (sound
    // lags the screen) moves the mapping back to the margin.
    if (minLag_ < 0.3 * Margin || minLag_ > lead_ + 3.0 * Margin)
        base_ += minLag_ - Margin;
    windowStart_ = at;
    minLag_ = 1e9;
}

} // namespace tallybot
