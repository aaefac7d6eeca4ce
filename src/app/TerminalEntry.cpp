// The terminal entry: checks that there is a terminal that fits, picks the
// display from what it can show, plays on the terminal host and, when the
// game asks for it, starts the menu program in place of this one once the
// terminal is given back.  TALLYBOT_TEST_CLOCK_RATE in the environment (a
// positive decimal number) runs the game's clock that many times as fast as
// real time, so that tests can play a whole game in a pseudo-terminal in
// seconds; such a game plays nothing on the audio device.  A game that no
// audio device plays rings the terminal's bell for each warning beep.
#include "app/Entries.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/Machine.h"
#include "app/Outputs.h"
#include "app/ReplaySession.h"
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

// "4x", "0.5x": a replay's speed as the title and the status line say it.
std::string speedText(double speed)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%gx", speed);
    return buffer;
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
    if (const std::string clash = choosePlayersTable(options, table); !clash.empty()) {
        std::fprintf(stderr, "%s\n", clash.c_str());
        return 1;
    }
    // A write to a pipe whose reader has gone, or past a file size limit,
    // fails and is said once the terminal is the user's again.
    treatWriteSignalsAsErrors();
    // The replay to show, or the file to record to, and the sound's files,
    // before the terminal is taken: an open that waits (a FIFO nobody
    // reads) can still be ended by Ctrl-C with the terminal as it was.  A
    // replay cut short is shown up to its last event, and ends there.
    ReplaySession replay(options, ReplayHost::PastACut::End);
    if (!replay.error().empty()) {
        std::fprintf(stderr, "%s\n", replay.error().c_str());
        return replay.errorStatus();
    }
    SoundFiles soundFiles = openSoundFiles(options.wavPath, options.soundLogPath);
    const ColourDepth capability =
        terminalColourDepth(environment("COLORTERM"), term, entry.has_value(), entry ? entry->colours : std::nullopt);
    DisplaySetup setup =
        chooseDisplay(capability, !environment("NO_COLOR").empty(), replay.display(options.display));
    // The locale's character set: only LC_CTYPE, so that numbers are still
    // read with a decimal point.
    std::setlocale(LC_CTYPE, "");
    setup.charset = terminalCharset(codesetIsUtf8(::nl_langinfo(CODESET)), entry);

    // The audio device plays in real time, so it is heard only when the
    // game's clock keeps to real time.
    const double clockRate = clockRateFromText(std::getenv("TALLYBOT_TEST_CLOCK_RATE")) * replay.speed();
    const bool hostHasAudio = clockRate == 1;
    ProgramExit exit;
    std::string trouble;
    try {
        TerminalHost host(setup, clockRate);
        if (replay.replaying())
            showReplayAside(host, replay, term);
        try {
            MachineSetup machineOptions = machineSetup(options, hostHasAudio);
            machineOptions.soundFiles = &soundFiles;
            machineOptions.scoreFile = table.path;
            machineOptions.scoreFolder = table.folder;
            Host& played = replay.wrap(host, machineOptions, clockRate);
            Machine machine(played, machineOptions);
            // Without an audio device a refused key would go unnoticed.
            host.ringBellOnBeep(!machine.liveAudioOpen());
            exit = machine.run();
            trouble = machine.recordingTrouble();
        } catch (const ProgramExit& e) {
            exit = e;
        }
    } catch (const std::exception& e) {
        // The host is gone by now, so the message lands on the user's screen.
        std::fprintf(stderr, "tallybot: %s\n", e.what());
        return 1;
    }
    // The terminal is the user's again: what went wrong with a recording,
    // and where a replay parted from the run.
    trouble += replay.finish(exit);
    std::fputs(trouble.c_str(), stderr);
    return endOrHandOver(exit, options);
}

int submitRecording(const Options& options, int status)
{
    if (options.submitUrl.empty() || options.recordPath.empty() || status != 0)
        return status;
    return submitReplay(options.submitUrl, options.recordPath);
}

int endOrHandOver(const ProgramExit& exit, const Options& options)
{
    // Before the menu program takes the process over, or the replay would
    // never be sent.
    const int status = submitRecording(options, exit.status);
    if (exit.handOverTo.empty())
        return status;
    std::fflush(nullptr);
    restoreWriteSignals();
    char* const argv[] = {const_cast<char*>(exit.handOverTo.c_str()), nullptr};
    ::execvp(argv[0], argv);
    if (errno == ENOENT)
        return status; // no such program here: the game has simply ended
    std::fprintf(stderr, "tallybot: cannot start %s: %s\n", exit.handOverTo.c_str(), std::strerror(errno));
    return 1;
}

} // namespace tallybot
