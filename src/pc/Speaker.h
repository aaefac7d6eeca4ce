#pragma once
// The PC's tone speaker: tones, the warning beep and music macro strings,
// played in foreground or background mode through one queue of 32 elements.
//
// Every element starts when the one queued before it ends, or now if that
// has passed.  In foreground mode a call returns when all it queued has
// played; in background mode it returns at once, waiting only while the
// queue is full.  An element leaves the queue when it has finished playing,
// by the host's clock; all waiting goes through the host.
#include <deque>
#include <string>
#include <vector>

#include "pc/Host.h"
#include "pc/MusicMacro.h"
#include "pc/Sound.h"
#include "pc/Timer.h"

namespace tallybot {

class Speaker {
public:
    static constexpr int QueueLength = 32;
    // The warning beep.
    static constexpr double BeepHz = 800.0;
    static constexpr double BeepSeconds = 0.25;

    explicit Speaker(Host& host);

    // A square wave of hz for clockTicks ticks of 1/18.2 s.  A frequency of
    // 0 or below is silence of that length; a length of 0 or below, nothing.
    void tone(double hz, double clockTicks);
    // The warning beep; the host's bell() is called once as it is queued.
    void beep();
    void playMusic(const std::string& text);

    void addSink(SoundSink& sink);
    const MusicState& state() const { return state_; }
    // Elements queued and not yet finished, as of the last call.
    std::size_t queued() const { return queue_.size(); }

private:
    void enqueue(double hz, double on, double off);
    void dropFinished();
    void waitForSpace();
    void waitUntilEmpty();
    // The ending of every call: foreground waits for the queue to play out.
    void finishCall();

    Host& host_;
    MusicState state_;
    std::deque<SoundElement> queue_;
    double queueEnd_ = 0;
    std::vector<SoundSink*> sinks_;
};

} // namespace tallybot
