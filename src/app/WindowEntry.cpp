// The window entry: plays in a desktop window of its own (--window), with
// sound through the audio device as in the terminal.  Without a display, or
// when no window opens, it says so and suggests the terminal game (status
// 1).  A replay shown (--replay) names itself and its speed in the window's
// title.  TALLYBOT_TEST_CLOCK_RATE runs the game's clock faster, as for the
// terminal; such a game plays nothing on the audio device.
#include "app/Entries.h"

#include <cstdio>
#include <cstdlib>

#include "app/EntryRun.h"
#include "app/Outputs.h"
#include "platform/GameClock.h"
#ifdef TALLYBOT_HAVE_WINDOW
#include "hosts/window/WindowHost.h"
#endif

namespace tallybot {

namespace {

int noWindow(const std::string& why)
{
    std::fprintf(stderr, "tallybot: cannot open a window: %s\n"
                         "To play in the terminal, run tallybot without --window.\n",
                 why.c_str());
    return 1;
}

} // namespace

#ifndef TALLYBOT_HAVE_WINDOW

int playInWindow(const Options&) { return noWindow("this tallybot was built without SDL2 (libsdl2-dev)"); }

#else

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int playInWindow(const Options& options)
{
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return noWindow("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    // The player's table, as in the terminal, and no output that is it or
    // another output, checked before the replay session opens --record.
    ScoreFilePlace table;
    EntrySteps steps;
    steps.clash = choosePlayersTable(options, table);
    steps.play = [&](ReplaySession& replay) {
        // The window paints the VGA's colours: a palette display unless the
        // command line (or the replay) asks for another.
        const DisplayKind display = replay.display(options.display).value_or(DisplayKind::Palette);
        const double clockRate = testClockRate() * replay.speed();
        // A replay shown says so where the desktop lists the window.
        const std::string title =
            replay.replaying() ? "TALLYBOT \u2014 replay of " + replay.name() + " at " + speedText(replay.speed())
                               : "TALLYBOT";
        try {
            WindowHost host(display, clockRate, title);
            MachineSetup setup = machineSetup(options, /*hostHasAudio*/ clockRate == 1);
            // The title is shown before the device opens, as in the
            // terminal: an audio system with no device takes a tenth of a
            // second to say so, and its opening beside the window's would
            // hold up SDL's start of the window (the libraries both load).
            setup.liveAudioBeside = true;
            setup.liveAudioHeld = true;
            setup.scoreFile = table.path;
            setup.scoreFolder = table.folder;
            return playMachine(host, replay, setup, clockRate,
                               [&host](Machine& m) { host.afterFirstFrame([&m] { m.beginLiveAudio(); }); });
        } catch (const NoWindow& e) {
            PlayedRun refused;
            refused.refused = noWindow(e.what());
            return refused;
        }
    };
    // The window is closed by now: the menu program takes over the process
    // as it does from the terminal.
    steps.end = [&](const ProgramExit& exit) { return endOrHandOver(exit, options); };
    return runEntry(options, steps);
}

#endif

} // namespace tallybot
