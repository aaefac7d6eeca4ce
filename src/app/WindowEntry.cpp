// The window entry: plays in a desktop window of its own (--window), with
// sound through the audio device as in the terminal.  Without a display, or
// when no window opens, it says so and suggests the terminal game (status
// 1).  TALLYBOT_TEST_CLOCK_RATE runs the game's clock faster, as for the
// terminal; such a game plays nothing on the audio device.
#include "app/Entries.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/Machine.h"
#include "app/Outputs.h"
#include "app/ReplaySession.h"
#include "hosts/terminal/TerminalHost.h"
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
    if (const std::string clash = choosePlayersTable(options, table); !clash.empty()) {
        std::fprintf(stderr, "%s\n", clash.c_str());
        return 1;
    }
    // A write to a pipe whose reader has gone, or past a file size limit,
    // fails and is said.
    treatWriteSignalsAsErrors();
    ReplaySession replay(options);
    if (!replay.error().empty()) {
        std::fprintf(stderr, "%s\n", replay.error().c_str());
        return replay.errorStatus();
    }
    // The window paints the VGA's colours: a palette display unless the
    // command line (or the replay) asks for another.
    const DisplayKind display = replay.display(options.display).value_or(DisplayKind::Palette);
    const double clockRate = clockRateFromText(std::getenv("TALLYBOT_TEST_CLOCK_RATE")) * replay.speed();

    ProgramExit exit;
    std::string trouble;
    try {
        WindowHost host(display, clockRate);
        try {
            MachineSetup setup = machineSetup(options, /*hostHasAudio*/ clockRate == 1);
            setup.scoreFile = table.path;
            setup.scoreFolder = table.folder;
            Host& played = replay.wrap(host, setup, clockRate);
            Machine machine(played, setup);
            exit = machine.run();
            trouble = machine.recordingTrouble();
        } catch (const ProgramExit& e) {
            exit = e;
        }
    } catch (const NoWindow& e) {
        return noWindow(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallybot: %s\n", e.what());
        return 1;
    }
    trouble += replay.finish(exit);
    std::fputs(trouble.c_str(), stderr);
    // The window is closed by now: the menu program takes over the process
    // as it does from the terminal.
    return endOrHandOver(exit, options);
}

#endif

} // namespace tallybot
