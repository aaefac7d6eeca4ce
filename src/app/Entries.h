#pragma once
// One entry per host: each builds its host, builds the machine on it, plays
// and returns the program's exit status.
#include <string>

#include "app/Options.h"

namespace tallybot {

// In the terminal on standard input and output; hands over to the menu
// program when the game asks for it.
int playInTerminal(const Options& options);

// In a desktop window of its own (--window); hands over to the menu
// program as the terminal does.
int playInWindow(const Options& options);

// The status to end with; or, when the game handed over to another
// program, that program started in place of this one.  When it cannot be:
// the run's status when there is no such program (also where a directory
// of the PATH cannot be searched) or when one is there that may not be run
// (said on standard error), 1 when it cannot be started for another reason
// (said).  With --record and --submit,
// a run that ended well posts its replay first (see submitRecording).
int endOrHandOver(const ProgramExit& exit, const Options& options);

// --record with --submit: the run's replay goes to the score server once
// the run has ended well; the status of that (see submitReplay), else the
// run's own.
int submitRecording(const Options& options, int status);

// On the virtual clock, driven by the headless script, dumps on standard output.
int playHeadless(const Options& options);

// Plays the replay of --verify on a bare clock and prints its games.
int verifyReplay(const Options& options);

// Posts the replay at path to the score server at url and prints its answer:
// a line for each game entered (or already on its table), or with json the
// server's JSON as it is.  Status 0 when it entered the replay, 1 with the
// reason otherwise.
int submitReplay(const std::string& url, const std::string& path, bool json = false);

// The build for node has no terminal: it says so (status 1).
int playWithoutTerminal(const Options& options);

// On the web page (the browser build only).
int playOnPage(const OptionsParse& parsed);

} // namespace tallybot
