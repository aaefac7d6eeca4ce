/*
 * Turns tones, beeps and music into timed elements on one queue and hands each to the sinks as it
 * is queued. The public calls share one path: enqueue makes room and sets the start time, then
 * finishCall waits or returns according to the music state's mode.
 */
#include "pc/Speaker.h"

#include <algorithm>
#include <cmath>

namespace tallybot {

Speaker::Speaker(Host& host) : host_(host) {}

void Speaker::tone(double hz, double clockTicks)
{
    // Negating the comparison also rejects NaN.
    if (!(clockTicks > 0) || !std::isfinite(clockTicks))
        return;
    const double seconds = clockTicks / TimerHz;
    if (hz > 0 && std::isfinite(hz))
        enqueue(hz, seconds, 0.0);
    else
        enqueue(0.0, 0.0, seconds);
    finishCall();
}

void Speaker::beep()
{
    enqueue(BeepHz, BeepSeconds, 0.0);
    host_.bell();
    finishCall();
}

void Speaker::playMusic(const std::string& text)
{
    const MusicResult result = parseMusic(text, state_);
    for (const MusicElement& e : result.elements)
        enqueue(e.hz, e.on, e.off);
    // Stored before finishCall, so an "mb" or "mf" in this very string decides whether this call
    // waits.
    state_ = result.state;
    finishCall();
}

void Speaker::addSink(SoundSink& sink) { sinks_.push_back(&sink); }

void Speaker::enqueue(double hz, double on, double off)
{
    waitForSpace();
    SoundElement element;
    element.start = std::max(host_.now(), queueEnd_);
    element.hz = hz;
    element.on = on;
    element.off = off;
    queue_.push_back(element);
    queueEnd_ = element.end();
    for (SoundSink* sink : sinks_)
        sink->play(element);
}

void Speaker::dropFinished()
{
    const double now = host_.now();
    while (!queue_.empty() && queue_.front().end() <= now)
        queue_.pop_front();
}

void Speaker::waitForSpace()
{
    dropFinished();
    while (queue_.size() >= static_cast<std::size_t>(QueueLength)) {
        // The front element ends first, since none starts before its predecessor ends. The clock
        // is read again after the sleep, so waking early just loops.
        host_.sleepUntil(queue_.front().end());
        dropFinished();
    }
}

void Speaker::waitUntilEmpty()
{
    dropFinished();
    while (!queue_.empty()) {
        host_.sleepUntil(queue_.back().end());
        dropFinished();
    }
}

void Speaker::finishCall()
{
    if (state_.background)
        dropFinished();
    else
        waitUntilEmpty();
}

} // namespace tallybot
