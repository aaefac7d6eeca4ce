#pragma once
// Everything that hears the speaker: the audio device, a WAV recording and
// a text log of the elements.
#include <memory>
#include <string>

#include "pc/Host.h"
#include "pc/Sound.h"
#include "pc/Speaker.h"

namespace tallybot {

class LiveAudio;
class SoundLog;
class WavRecorder;

// The files of the recordings, opened ahead of everything else: the open
// of a FIFO waits for its reader, which must happen before a terminal is
// taken, while the signals still end the program.  What could not be
// opened is said when the run ends (see SoundOutputs::finish).
struct SoundFiles {
    SoundFiles();
    SoundFiles(SoundFiles&&) noexcept;
    SoundFiles& operator=(SoundFiles&&) noexcept;
    ~SoundFiles();

    std::unique_ptr<SoundLog> log;
    std::unique_ptr<WavRecorder> wav;
    std::string trouble; // a line for standard error for each that could not be opened
};

// Opens the WAV file and the sound log that are asked for (an empty path:
// none).
SoundFiles openSoundFiles(const std::string& wavPath, const std::string& logPath);

struct SoundOptions {
    bool liveAudio = false; // try the audio device (terminal runs without --no-sound)
    std::string wavPath;
    std::string logPath;
    // The files of wavPath and logPath opened already (openSoundFiles),
    // taken over; null: they are opened here.
    SoundFiles* files = nullptr;
    // Open the device on a thread of its own, beside the game's start,
    // instead of before it.
    bool liveAudioBeside = false;
    // With liveAudioBeside: begin opening it only at beginLiveAudio().
    bool liveAudioHeld = false;
};

class SoundOutputs {
public:
    SoundOutputs(Host& host, const SoundOptions& options);
    ~SoundOutputs(); // finishes the files, if finish() has not
    void attach(Speaker& speaker);

    // Whether an audio device plays the sound.
    bool liveAudioOpen() const;
    // Begins opening a device held back (SoundOptions::liveAudioHeld).
    void beginLiveAudio();

    // Finishes and closes the recordings.  Empty when each one asked for was
    // written whole; else a line for standard error for each that was not
    // (could not be opened, or a write or the close failed).
    std::string finish();

private:
    std::unique_ptr<SoundLog> log_;
    std::unique_ptr<WavRecorder> wav_;
    std::unique_ptr<LiveAudio> live_;
    std::string openTrouble_;
    std::string logPath_;
    std::string wavPath_;
};

} // namespace tallybot
