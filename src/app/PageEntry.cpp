// The page entry: the page passes its options as arguments (from its
// address), the game plays on the page host, and the page's script calls in
// with the keys typed, the page's being hidden or shown, and its audio; it
// can read the screen through tallybot_screen_text and tallybot_attrs_text.
//
// Every run on the page is recorded, into the page's memory, and the page
// can take the replay of the run so far at any moment (tallybot_replay_text);
// given --replay (the page has put the file into its memory), the page shows
// that replay instead, and the keys typed take no part.
#include "app/Entries.h"

#include <emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Machine.h"
#include "app/ReplaySession.h"
#include "hosts/web/PageBridge.h"
#include "hosts/web/WebHost.h"
#include "pc/Dumps.h"

namespace tallybot {

namespace {

// The host outlives the game, so that the page can still read its last screen.
std::unique_ptr<WebHost> theHost;
std::string dumpText;
// The recording of the run, or the replay shown; it too outlives the game,
// so that the replay of a finished run can still be saved.
std::unique_ptr<ReplaySession> theReplay;
std::string replayText;

// Where the run is recorded: in the page's memory, out of the directory
// kept in the browser's storage.
constexpr const char* RecordingDirectory = "/recording";
constexpr const char* RecordingPath = "/recording/tallybot.rep";

} // namespace

} // namespace tallybot

using namespace tallybot;

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* tallybot_screen_text()
{
    dumpText = theHost ? theHost->screenText() : screenText(nullptr);
    return dumpText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tallybot_attrs_text()
{
    dumpText = theHost ? theHost->attrsText() : attrsText(nullptr);
    return dumpText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tallybot_palette_text()
{
    dumpText = theHost ? theHost->paletteText() : paletteText(nullptr);
    return dumpText.c_str();
}

// A key typed on the page: a Unicode character, or (scanCode not 0) an
// extended key.  1 when it went into the keyboard buffer, 0 when it was lost.
EMSCRIPTEN_KEEPALIVE int tallybot_key(int character, int scanCode)
{
    if (!theHost || character < 0 || scanCode < 0 || scanCode > 255)
        return 0;
    if (theReplay && theReplay->replaying())
        return 0; // a replay gives the keys
    return theHost->pressKey(static_cast<char32_t>(character), static_cast<std::uint8_t>(scanCode)) ? 1 : 0;
}

// The page has been hidden (1) or shown again (0): the game's clock stands
// still while it is hidden.
EMSCRIPTEN_KEEPALIVE void tallybot_set_hidden(int hidden)
{
    if (theHost)
        theHost->setHidden(hidden != 0);
}

// The replay of the run so far, as a file that plays out whole (its bytes at
// the pointer, tallybot_replay_size of them); none while a replay is shown.
EMSCRIPTEN_KEEPALIVE const char* tallybot_replay_text()
{
    replayText = theReplay ? theReplay->recordedSoFar() : std::string();
    return replayText.data();
}

EMSCRIPTEN_KEEPALIVE int tallybot_replay_size() { return static_cast<int>(replayText.size()); }

// The game's clock in seconds.
EMSCRIPTEN_KEEPALIVE double tallybot_game_time() { return theHost ? theHost->now() : 0.0; }

// The page's audio has started: blocks of blockSamples at sampleRate.
EMSCRIPTEN_KEEPALIVE void tallybot_audio_start(int sampleRate, int blockSamples)
{
    if (theHost)
        theHost->audio().start(sampleRate, blockSamples);
}

// The page's audio has stopped while the speaker is silent.
EMSCRIPTEN_KEEPALIVE void tallybot_audio_stop()
{
    if (theHost)
        theHost->audio().stop();
}

// 1 while the page's audio has nothing to play.
EMSCRIPTEN_KEEPALIVE int tallybot_audio_idle() { return theHost && theHost->audio().idle() ? 1 : 0; }

// The next n samples for the page's audio, in the program's memory.
EMSCRIPTEN_KEEPALIVE const float* tallybot_audio_fill(int n)
{
    static std::vector<float> block;
    block.assign(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
    if (theHost)
        theHost->audio().fill(block.data(), block.size());
    return block.data();
}

} // extern "C"

namespace tallybot {

int playOnPage(const OptionsParse& parsed)
{
    if (!parsed.error.empty()) {
        page::fail(parsed.error);
        return 2;
    }
    const Options& options = parsed.options;
    if (options.headlessScript || !options.wavPath.empty() || !options.soundLogPath.empty()) {
        page::fail("the page plays in the browser only: no headless runs, WAV or sound log files");
        return 2;
    }
    // The score file lives in the current directory, which mirrors the
    // browser's storage.
    page::loadStorage();

    // A run that shows no replay is recorded.
    Options session = options;
    if (!session.replayPath) {
        ::mkdir(RecordingDirectory, 0777);
        session.recordPath = RecordingPath;
    }
    theReplay = std::make_unique<ReplaySession>(session);
    if (!theReplay->error().empty()) {
        page::fail(theReplay->error());
        return theReplay->errorStatus();
    }

    // The page paints the VGA's colours: a palette display unless the
    // address (or the replay) asks for another.
    theHost = std::make_unique<WebHost>(theReplay->display(options.display).value_or(DisplayKind::Palette),
                                        page::clockRate());
    MachineSetup setup = machineSetup(options, /*hostHasAudio*/ false);
    if (!options.noSound)
        setup.listeners.push_back(theHost.get()); // the page's own audio
    Host& played = theReplay->wrap(*theHost, setup, page::clockRate());
    ProgramExit exit;
    std::string trouble;
    {
        Machine machine(played, setup);
        exit = machine.run();
        trouble = machine.recordingTrouble();
    }
    trouble += theReplay->finish(exit);
    if (!trouble.empty())
        theHost->setExitNote(trouble); // where a replay parted from the run
    theHost->finish(exit);
    return exit.status;
}

} // namespace tallybot
