#include "sound/ClockFollower.h"

#include <algorithm>
#include <cmath>

namespace tallybot {

namespace {

// Elements closer than this on the host clock are taken to touch.
constexpr double Touching = 1e-6;

} // namespace

ClockFollower::ClockFollower(double sampleRate, int blockSamples, double hostNow)
    : rate_(sampleRate), block_(static_cast<double>(blockSamples) / sampleRate),
      base_(hostNow - (block_ + Margin))
{
}

std::optional<ToneSpan> ClockFollower::place(const SoundElement& e)
{
    // An element that follows the one before it without a gap keeps that
    // one's mapping, so a tune stays whole even when the mapping moves while
    // it is queued.
    if (!(std::fabs(e.start - chainEnd_) < Touching)) {
        chainHost_ = e.start;
        chainSample_ = std::llround((e.start - base_) * rate_);
    }
    chainEnd_ = e.end();
    if (!(e.hz > 0 && e.on > 0))
        return std::nullopt;
    return ToneSpan{chainSample_ + std::llround((e.start - chainHost_) * rate_),
                    chainSample_ + std::llround((e.start + e.on - chainHost_) * rate_), e.hz};
}

void ClockFollower::follow(std::int64_t at, double hostNow, bool idle)
{
    const double lag = hostNow - hostTimeAt(at);
    // An element may wait a whole block for the output to take it in, so the
    // stream must stay more than a block behind the host clock or elements
    // queued now come late.  Closer than that, fall back (a device may ask
    // for several blocks in a burst): between tones, or at once when the
    // stream has all but caught the clock up.  Moving the mapping while a
    // tone sounds would shift what follows it; a chain already placed keeps
    // its own mapping either way.
    if ((lag < block_ + 0.3 * Margin && idle) || lag < 0.3 * Margin) {
        moveBy(lag - targetLag(), at);
        return;
    }
    // Fallen well behind, sound would lag the screen: once the stream has
    // stayed so for a whole second, it moves up by the least lag of that
    // second, so that the blocks' jitter does not bring it closer than aimed.
    if (lag <= targetLag() + 3.0 * Margin) {
        farSince_ = at;
        minLag_ = 1e9;
        return;
    }
    minLag_ = std::min(minLag_, lag);
    if (static_cast<double>(at - farSince_) >= rate_)
        moveBy(minLag_ - targetLag(), at);
}

void ClockFollower::moveBy(double seconds, std::int64_t at)
{
    base_ += seconds;
    farSince_ = at;
    minLag_ = 1e9;
}

} // namespace tallybot
