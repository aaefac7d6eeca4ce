#include "hosts/web/WebAudio.h"

#include <algorithm>

namespace tallybot {

namespace {

// Elements queued further ahead than the speaker's queue could ever hold
// are let go oldest first, so that a stalled page cannot grow the list.
constexpr std::size_t MaxPending = 4096;

} // namespace

void WebAudio::play(const SoundElement& element)
{
    // Pauses too: a rest inside a tune carries the tune's mapping on.
    if (!synth_)
        return;
    if (pending_.size() >= MaxPending)
        pending_.pop_front();
    pending_.push_back(element);
}

void WebAudio::start(int sampleRate, int blockSamples)
{
    if (synth_ || sampleRate <= 0 || blockSamples <= 0)
        return;
    synth_ = std::make_unique<SquareSynth>(sampleRate);
    clock_.emplace(sampleRate, blockSamples, host_.now());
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
