#pragma once
// The emulated PC with the game in it, built on a host: the Console, the
// Speaker and everything that hears it, and the game's state.  Every entry
// of the program, every test that plays the game and every benchmark builds
// its machine here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Host.h"
#include "pc/Sound.h"
#include "pc/Speaker.h"
#include "sound/SoundOutputs.h"

namespace tallybot {

struct Options;

struct MachineSetup {
    std::optional<std::uint32_t> seed; // none: seeded from the host's clock
    PlayKeys keys = PlayKeys::Pc;      // letters that stand for the arrows in play
    bool liveAudio = false;            // try the machine's audio device
    bool liveAudioBeside = false;      // opened beside the game's start, not before it
    bool liveAudioHeld = false;        // and only from beginLiveAudio() on
    std::string wavPath;               // record the speaker to a WAV file
    std::string soundLogPath;          // write every sound element to a file
    // The files of wavPath and soundLogPath, opened already; null: the
    // machine opens them.
    SoundFiles* soundFiles = nullptr;
    std::string scoreFile = "TALLYBOT.SCO";
    std::string scoreFolder; // made before a save where missing; empty for none
    // Also hear the speaker, before the outputs above (a host's own sound,
    // a test's recorder).
    std::vector<SoundSink*> listeners;
    // The clock the audio device follows, when the machine's host wraps
    // another (a recording or a replay): the wrapped host's, whose readings
    // are real and not the game's inputs.  None: the machine's host.
    Host* audioClock = nullptr;
};

// The setup the command line asks for; liveAudio as the host allows it,
// and never with --no-sound.
MachineSetup machineSetup(const Options& options, bool hostHasAudio);

class Machine {
public:
    Machine(Host& host, const MachineSetup& setup);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Plays from start-up until the program ends; what it ended with.  The
    // sound recordings are finished then: when one asked for could not be
    // written whole, the status is 1 (unless a signal ended the game) and
    // recordingTrouble() says why.
    ProgramExit run();
    // Lines for standard error, to be printed once the host has given the
    // terminal back; empty when every recording asked for was written.
    const std::string& recordingTrouble() const { return recordingTrouble_; }
    // Whether an audio device plays the sound.
    bool liveAudioOpen() const { return outputs_.liveAudioOpen(); }
    // Begins opening the audio device held back (liveAudioHeld).
    void beginLiveAudio() { outputs_.beginLiveAudio(); }

    // The screen in text mode and the random numbers seeded, as at start-up:
    // for tests that call the game's routines themselves instead of run().
    void powerOn();

    Console& console() { return console_; }
    Speaker& speaker() { return speaker_; }
    GameState& state() { return *state_; }

private:
    SoundOutputs outputs_;
    Console console_;
    Speaker speaker_;
    std::unique_ptr<GameState> state_;
    std::string recordingTrouble_;
};

} // namespace tallybot
