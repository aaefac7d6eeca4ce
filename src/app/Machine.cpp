/*
 * Copies the command line's choices into a machine's setup, joins the speaker to whatever hears
 * it, and plays the game on the result. The game may end by a thrown ProgramExit or by a plain
 * return, and in both cases the sound recordings are finished before the exit status is settled.
 */
#include "app/Machine.h"

#include "app/Options.h"
#include "game/GameLoop.h"

namespace tallybot {

MachineSetup machineSetup(const Options& options, bool hostHasAudio)
{
    MachineSetup setup;
    setup.seed = options.seed;
    setup.keys = options.keys;
    setup.liveAudio = hostHasAudio && !options.noSound;
    setup.wavPath = options.wavPath;
    setup.soundLogPath = options.soundLogPath;
    setup.scoreFile = options.scoreFile;
    return setup;
}

Machine::Machine(Host& host, const MachineSetup& setup)
    : outputs_(setup.audioClock ? *setup.audioClock : host, {setup.liveAudio, setup.wavPath, setup.soundLogPath, setup.soundFiles, setup.liveAudioBeside, setup.liveAudioHeld}),
      console_(host, setup.seed),
      speaker_(host), state_(std::make_unique<GameState>())
{
    for (SoundSink* listener : setup.listeners)
        speaker_.addSink(*listener);
    outputs_.attach(speaker_);
    console_.setPlayKeys(setup.keys);
    state_->scoreFilePath = setup.scoreFile;
    state_->scoreFileFolder = setup.scoreFolder;
}

ProgramExit Machine::run()
{
    ProgramExit exit;
    try {
        runGame(*state_, console_, speaker_);
    } catch (const ProgramExit& e) {
        exit = e;
    }
    recordingTrouble_ = outputs_.finish();
    // Only a status of 0 is replaced, so a game that ended with 130 still reports 130 when its WAV
    // file failed.
    if (!recordingTrouble_.empty() && exit.status == 0)
        exit.status = 1;
    return exit;
}

void Machine::powerOn()
{
    console_.setTextMode();
    console_.randomize();
}

} // namespace tallybot
