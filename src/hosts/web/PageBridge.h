#pragma once
// The calls from the program to its web page.  The page's side is the object
// Module.page, set up by the page's script before the program starts.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tallybot::page {

// The screen for the page to paint: cells holds the 80x25 cells row by row,
// two bytes each (character, attribute); changed lists the count cells
// that differ from the last call, palette the 16 palette values (changed
// since the last call when paletteChanged).  The text cursor is at
// cursorRow, cursorColumn (from 1), or hidden when cursorRow is 0.
void showScreen(const std::uint8_t* cells, const std::uint16_t* changed, std::size_t count,
                const std::uint8_t* palette, bool paletteChanged, int cursorRow, int cursorColumn);

// How the page paints: a monochrome display or a colour one.
void setMonochrome(bool monochrome);

// Whether the page is hidden now (another tab in front, the window minimised).
bool hidden();

// Hands control to the browser for ms milliseconds (-1: without end).  The
// page's being hidden or shown ends the wait early, and so does a key when
// wakeOnKey is set.
void wait(int ms, bool wakeOnKey);

// How many seconds of game time one real second is: 1 unless the address
// says, above 0 and at most 1000 (as --replay-speed).
double clockRate();

// Makes the current directory the one that mirrors the browser's storage,
// with the files stored there.  Every time the program opens or looks at a
// file of it, what other tabs stored since is taken in first, so that a
// save that re-reads the file under its lock merges with their saves.
// False when the page has no storage.
bool loadStorage();
// Stores every file of that directory that was written since the last
// call, and forgets those removed.  A rename into the directory (the end of
// every save) stores at once.
void syncStorage();

// A sound has been queued while the page's audio is stopped: the page may
// start it again.
void wantAudio();

// A game has ended (the run goes on to its menu): the page may offer the
// replay of the run so far.
void gameOver();

// The game is over: status, the program it handed over to and the note for
// the user (each may be empty).
void ended(int status, const std::string& handOverTo, const std::string& note);
// The game cannot start: the message for the page.
void fail(const std::string& message);

} // namespace tallybot::page
