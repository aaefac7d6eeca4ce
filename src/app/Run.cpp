/*
 * Connects the sound outputs, console and speaker to one host, starts the game on a new GameState,
 * and turns the ProgramExit it throws into the return value.
 */
#include "app/Run.h"

#include "game/GameLoop.h"
#include "platform/Console.h"
#include "platform/Speaker.h"
#include "platform/audio/SoundOutputs.h"

namespace tallybot {

ProgramExit runOnHost(Host& host, const Options& options, bool liveAudio, SoundSink* extraSink)
{
    // --no-sound silences only live audio; the WAV and log paths are passed on regardless.
    SoundOutputs outputs(host, {liveAudio && !options.noSound, options.wavPath, options.soundLogPath});
    Console console(host, options.seed);
    Speaker speaker(host);
    if (extraSink)
        speaker.addSink(*extraSink);
    outputs.attach(speaker);
    auto state = std::make_unique<GameState>();
    state->scoreFilePath = options.scoreFile;
    try {
        runGame(*state, console, speaker);
    } catch (const ProgramExit& exit) {
        return exit;
    }
}

} // namespace tallybot
