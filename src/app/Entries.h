#pragma once
// One entry per host: each builds its host, builds the machine on it, plays
// and returns the program's exit status.
#include "app/Options.h"

namespace tallybot {

// In the terminal on standard input and output; hands over to the menu
// program when the game asks for it.
int playInTerminal(const Options& options);

// In a desktop window of its own (--window).
int playInWindow(const Options& options);

// On the virtual clock, driven by the headless script, dumps on standard output.
int playHeadless(const Options& options);

// Plays the replay of --verify on a bare clock and prints its games.
int verifyReplay(const Options& options);

// The build for node has no terminal: it says so (status 1).
int playWithoutTerminal(const Options& options);

// On the web page (the browser build only).
int playOnPage(const OptionsParse& parsed);

} // namespace tallybot
