// The terminal entry: checks that there is a terminal that fits, picks the
// display from what it can show, plays on the terminal host and, when the
// game asks for it, starts the menu program in place of this one once the
// terminal is given back.  TALLYBOT_TEST_CLOCK_RATE in the environment (a
// positive decimal number) runs the game's clock that many times as fast as
// real time, so that tests can play a whole game in a pseudo-terminal in
// seconds; such a game plays nothing on the audio device.  A game that no
// audio device plays rings the terminal's bell for each warning beep.
#include "app/Entries.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <optional>
#include <unistd.h>

#include "app/EntryRun.h"
#include "app/Outputs.h"
#include "app/ScoreFilePlace.h"
#include "hosts/terminal/Capabilities.h"
#include "hosts/terminal/TerminalControl.h"
#include "hosts/terminal/TerminalHost.h"
#include "hosts/terminal/TerminalTitle.h"
#include "pc/Printable.h"

namespace tallybot {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "1:05": game seconds as minutes and seconds.
std::string gameTimeText(double seconds)
{
    const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
    return buffer;
}

// Tells the watcher of a replay what they see and how it ends.  The status
// line has the file's name last, where a long one is cut at the 80th column.
void showReplayAside(TerminalHost& host, const ReplaySession& replay, const std::string& term)
{
    const std::string speed = speedText(replay.speed());
    const std::string name = replay.name();
    host.showAside("tallybot: replay of " + name + " at " + speed + " - Ctrl-C ends it", terminalHasTitle(term),
                   [speed, name](double gameTime) {
                       return "Replay at " + speed + "   game time " + gameTimeText(gameTime) +
                              "   Ctrl-C ends it   " + name;
                   });
}

} // namespace

int playInTerminal(const Options& options)
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "tallybot: standard input and output must be a terminal; "
                             "to play without one, use --headless SCRIPT\n");
        return 1;
    }
    int rows = 24;
    int columns = 80;
    terminalSize(rows, columns);
    if (rows < 24 || columns < 80) {
        std::fprintf(stderr, "tallybot: the terminal is %dx%d; the game needs at least 80x24\n", columns, rows);
        return 1;
    }
    const std::string term = environment("TERM");
    const std::optional<Terminfo> entry = lookUpTerminfo(term);
    if (entry && !entry->cursorAddress) {
        std::fprintf(stderr, "tallybot: the terminal '%s' cannot move its cursor; "
                             "to play without one, use --headless SCRIPT\n",
                     printable(term).c_str());
        return 1;
    }
    ScoreFilePlace table;
    EntrySteps steps;
    steps.clash = choosePlayersTable(options, table);
    // A replay cut short is shown up to its last event, and ends there.
    steps.shownPastACut = ReplayHost::PastACut::End;
    steps.play = [&](ReplaySession& replay) {
        // The sound's files too before the terminal is taken.
        SoundFiles soundFiles = openSoundFiles(options.wavPath, options.soundLogPath);
        const ColourDepth capability = terminalColourDepth(environment("COLORTERM"), term, entry.has_value(),
                                                           entry ? entry->colours : std::nullopt);
        DisplaySetup setup =
            chooseDisplay(capability, !environment("NO_COLOR").empty(), replay.display(options.display));
        // The locale's character set: only LC_CTYPE, so that numbers are
        // still read with a decimal point.
        std::setlocale(LC_CTYPE, "");
        setup.charset = terminalCharset(codesetIsUtf8(::nl_langinfo(CODESET)), entry);

        // The audio device plays in real time, so it is heard only when the
        // game's clock keeps to real time.
        const double clockRate = testClockRate() * replay.speed();
        TerminalHost host(setup, clockRate);
        if (replay.replaying())
            showReplayAside(host, replay, term);
        MachineSetup machine = machineSetup(options, /*hostHasAudio*/ clockRate == 1);
        // The title is drawn while the device opens.
        machine.liveAudioBeside = true;
        machine.soundFiles = &soundFiles;
        machine.scoreFile = table.path;
        machine.scoreFolder = table.folder;
        // Without an audio device a refused key would go unnoticed.
        return playMachine(host, replay, machine, clockRate, [&host](Machine& m) {
            host.ringBellOnBeep([&m] { return !m.liveAudioOpen(); });
        });
    };
    steps.end = [&](const ProgramExit& exit) { return endOrHandOver(exit, options); };
    return runEntry(options, steps);
}

} // namespace tallybot
