#include "sound/SoundOutputs.h"

#include "pc/Printable.h"
#include "sound/LiveAudio.h"
#include "sound/SoundLog.h"
#include "sound/WavRecorder.h"

namespace tallybot {

namespace {

std::string troubleLine(const char* what, const std::string& path, const std::string& why)
{
    return std::string("tallybot: cannot write ") + what + " '" + printable(path) + "': " + why + "\n";
}

} // namespace

SoundOutputs::SoundOutputs(Host& host, const SoundOptions& options)
    : logPath_(options.logPath), wavPath_(options.wavPath)
{
    if (!options.logPath.empty()) {
        auto log = std::make_unique<SoundLog>(options.logPath);
        if (log->ok())
            log_ = std::move(log);
        else
            openTrouble_ += troubleLine("the sound log", options.logPath, log->openError());
    }
    if (!options.wavPath.empty()) {
        auto wav = std::make_unique<WavRecorder>(options.wavPath);
        if (wav->ok())
            wav_ = std::move(wav);
        else
            openTrouble_ += troubleLine("the WAV file", options.wavPath, wav->openError());
    }
    // Without a device the game stays silent and keeps its timing; that is
    // no news worth telling.
    if (options.liveAudio)
        live_ = openLiveAudio(host);
}

SoundOutputs::~SoundOutputs() = default;

void SoundOutputs::attach(Speaker& speaker)
{
    if (log_)
        speaker.addSink(*log_);
    if (wav_)
        speaker.addSink(*wav_);
    if (live_)
        speaker.addSink(*live_);
}

std::string SoundOutputs::finish()
{
    std::string trouble = openTrouble_;
    openTrouble_.clear();
    if (log_)
        if (const std::string why = log_->finish(); !why.empty())
            trouble += troubleLine("the sound log", logPath_, why);
    if (wav_)
        if (const std::string why = wav_->finish(); !why.empty())
            trouble += troubleLine("the WAV file", wavPath_, why);
    return trouble;
}

} // namespace tallybot
