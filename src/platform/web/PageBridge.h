#pragma once
// The calls from the program to its web page.  The page's side is the object
// Module.page, set up by the page's script before the program starts.
#include <string>

namespace tallybot::page {

// Terminal output (UTF-8) for the page's terminal widget.
void write(const std::string& bytes);

// The bytes typed since the last call (UTF-8, as a terminal sends them);
// empty when there are none.
std::string takeInput();

// Hands control to the browser for ms milliseconds (-1: without end), or
// until input arrives when wakeOnInput is set.
void wait(int ms, bool wakeOnInput);

// How many seconds of game time one real second is (1 unless the address says).
double clockRate();

// Copies the score files from the browser's storage into the current
// directory, made for them; false when the page has no storage.
bool loadStorage();
// Copies every file of that directory that changed since the last call back
// into the browser's storage.
void syncStorage();

// The game is over: status, the program it handed over to and the note for
// the user (each may be empty).
void ended(int status, const std::string& handOverTo, const std::string& note);
// The game cannot start: the message for the page.
void fail(const std::string& message);

} // namespace tallybot::page
