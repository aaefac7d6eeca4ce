#pragma once
// Everything that hears the speaker: the audio device, a WAV recording and
// a text log of the elements.
#include <memory>
#include <string>
#include <vector>

#include "platform/Host.h"
#include "platform/Sound.h"
#include "platform/Speaker.h"

namespace tallybot {

struct SoundOptions {
    bool liveAudio = false; // try the audio device (terminal runs without --no-sound)
    std::string wavPath;
    std::string logPath;
};

class SoundOutputs {
public:
    SoundOutputs(Host& host, const SoundOptions& options);
    ~SoundOutputs(); // finishes the WAV file
    void attach(Speaker& speaker);

private:
    Host& host_;
    std::vector<std::unique_ptr<SoundSink>> sinks_;
};

} // namespace tallybot
