/*
 * Opens the recordings and the audio device asked for, attaches them to the speaker as sinks and
 * gathers the files' failures into one text. A file that cannot be opened leaves its pointer null
 * and a line in the trouble text, which finish() later returns together with write and close
 * errors. The steps in between just test each pointer.
 */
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

// Defined here because unique_ptr needs the complete SoundLog and WavRecorder to delete them, and
// the header only declares their names.
SoundFiles::SoundFiles() = default;
SoundFiles::SoundFiles(SoundFiles&&) noexcept = default;
SoundFiles& SoundFiles::operator=(SoundFiles&&) noexcept = default;
SoundFiles::~SoundFiles() = default;

SoundFiles openSoundFiles(const std::string& wavPath, const std::string& logPath)
{
    SoundFiles files;
    if (!logPath.empty()) {
        auto log = std::make_unique<SoundLog>(logPath);
        if (log->ok())
            files.log = std::move(log);
        else
            files.trouble += troubleLine("the sound log", logPath, log->openError());
    }
    if (!wavPath.empty()) {
        auto wav = std::make_unique<WavRecorder>(wavPath);
        if (wav->ok())
            files.wav = std::move(wav);
        else
            files.trouble += troubleLine("the WAV file", wavPath, wav->openError());
    }
    return files;
}

SoundOutputs::SoundOutputs(Host& host, const SoundOptions& options)
    : logPath_(options.logPath), wavPath_(options.wavPath)
{
    // Files opened earlier are moved out of the caller's struct, and their trouble text comes with
    // them.
    SoundFiles files = options.files ? std::move(*options.files) : openSoundFiles(options.wavPath, options.logPath);
    log_ = std::move(files.log);
    wav_ = std::move(files.wav);
    openTrouble_ = std::move(files.trouble);
    // Without a device the game stays silent and keeps its timing; that is
    // no news worth telling.
    if (options.liveAudio)
        live_ = options.liveAudioBeside ? openLiveAudioBeside(host, options.liveAudioHeld) : openLiveAudio(host);
}

SoundOutputs::~SoundOutputs() = default;

// A device still opening on its own thread already gives a non-null live_, so playing() has the
// last word.
bool SoundOutputs::liveAudioOpen() const { return live_ != nullptr && live_->playing(); }

void SoundOutputs::beginLiveAudio()
{
    if (live_)
        live_->begin();
}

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
    // Taken once and cleared, so that a second call does not repeat the opening failures.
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
