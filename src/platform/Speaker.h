#pragma once
// The PC's tone speaker: tones, the warning beep and music macro strings,
// played in foreground or background mode through one queue of 32 elements.
#include <deque>
#include <string>
#include <vector>

#include "platform/Host.h"
#include "platform/MusicMacro.h"
#include "platform/Sound.h"

namespace tallybot {

class Speaker {
public:
    static constexpr int QueueLength = 32;

    explicit Speaker(Host& host);

    // A square wave of hz for clockTicks ticks of 1/18.2 s.
    void tone(double hz, double clockTicks);
    void beep();
    void playMusic(const std::string& text);

    void addSink(SoundSink& sink);
    const MusicState& state() const { return state_; }

private:
    void enqueue(const SoundElement& element);
    void dropFinished();
    void waitForSpace();
    void waitUntilEmpty();

    Host& host_;
    MusicState state_;
    std::deque<SoundElement> queue_;
    std::vector<SoundSink*> sinks_;
};

} // namespace tallybot
