#include "hosts/web/WebAudio.h"

#include "hosts/web/PageBridge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tallybot {

namespace {

// Elements queued further ahead than the speaker's queue could ever hold
// are let go oldest first, so that a stalled page cannot grow the list.
constexpr std::size_t MaxPending = 4096;

// Elements closer than this on the host clock are taken to touch (as
// ClockFollower takes them).
constexpr double Touching = 1e-6;

} // namespace

void WebAudio::play(const SoundElement& element)
{
    // Pauses too: a rest inside a tune carries the tune's mapping on.
    if (pending_.size() >= MaxPending)
        pending_.pop_front();
    pending_.push_back(element);
    if (stopped_) {
        stopped_ = false;
        page::wantAudio();
    }
}

void WebAudio::stop()
{
    if (!synth_)
        return;
    synth_.reset();
    clock_.reset();
    stopped_ = true;
}

bool WebAudio::idle() const { return synth_ && synth_->idle() && pending_.empty(); }

void WebAudio::start(int sampleRate, int blockSamples)
{
    if (synth_ || sampleRate <= 0 || blockSamples <= 0)
        return;
    const double now = host_.now();
    // The chains of gapless elements that ended before now are let go; the
    // first one left, which may have begun before the stream, starts the
    // stream, and the mapping follows the clock from there as it always
    // does (ClockFollower.h).
    std::size_t first = pending_.size();
    std::size_t chain = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (i > 0 && !(std::fabs(pending_[i].start - pending_[i - 1].end()) < Touching))
            chain = i;
        if (pending_[i].end() > now) {
            first = chain;
            break;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(first));
    synth_ = std::make_unique<SquareSynth>(sampleRate);
    clock_.emplace(sampleRate, blockSamples, now);
    // Sample 0 at the host time the first element begins, when that is
    // earlier than the stream would start.
    if (!pending_.empty() && pending_.front().start < clock_->hostTimeAt(0))
        clock_.emplace(sampleRate, blockSamples, now - (clock_->hostTimeAt(0) - pending_.front().start));
}

void WebAudio::fill(float* out, std::size_t n)
{
    if (!synth_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const double now = host_.now();
    for (const SoundElement& e : pending_)
        if (const std::optional<ToneSpan> span = clock_->place(e))
            synth_->add(*span);
    pending_.clear();
    const std::int64_t from = synth_->position();
    synth_->render(out, n);
    clock_->follow(from, now, synth_->idle());
}

} // namespace tallybot
