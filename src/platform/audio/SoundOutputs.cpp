/*
 * Builds the sinks the options ask for, owns them, and lends them to a speaker through attach. A
 * sink whose file did not open is dropped at once, and the host gets a note of it instead of the
 * run failing.
 */
#include "platform/audio/SoundOutputs.h"

#include "platform/audio/LiveAudio.h"
#include "platform/audio/SoundLog.h"
#include "platform/audio/WavRecorder.h"

namespace tallybot {

SoundOutputs::SoundOutputs(Host& host, const SoundOptions& options) : host_(host)
{
    std::string trouble;
    if (!options.logPath.empty()) {
        auto log = std::make_unique<SoundLog>(options.logPath);
        if (log->ok())
            sinks_.push_back(std::move(log));
        else
            trouble = "tallybot: cannot write the sound log '" + options.logPath + "'";
    }
    if (!options.wavPath.empty()) {
        auto wav = std::make_unique<WavRecorder>(options.wavPath);
        if (wav->ok())
            sinks_.push_back(std::move(wav));
        else
            trouble = "tallybot: cannot write the WAV file '" + options.wavPath + "'";
    }
    // Without a device the game stays silent and keeps its timing; that is
    // no news worth telling.
    if (options.liveAudio) {
        if (auto live = openLiveAudio(host_))
            sinks_.push_back(std::move(live));
    }
    if (!trouble.empty())
        host_.setExitNote(trouble);
}

SoundOutputs::~SoundOutputs() = default;

void SoundOutputs::attach(Speaker& speaker)
{
    // The speaker stores plain pointers, so this object has to live as long as the speaker may
    // play into them.
    for (auto& sink : sinks_)
        speaker.addSink(*sink);
}

} // namespace tallybot
