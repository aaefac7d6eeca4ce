#pragma once
// The terminal's title (the window's, or a tmux pane's): what a program
// shows there, and how it puts back the title it found.
#include <string>

namespace tallybot {

// Whether a terminal of this type takes a title (OSC 0): the xterm family
// and those that answer to its sequences (VTE, Konsole, rxvt, tmux, screen
// and the newer ones).  The Linux console, a VT100 or a dumb terminal does
// not, and would show the text instead.
bool terminalHasTitle(const std::string& term);

// The bytes that keep the terminal's title on its stack (XTWINOPS 22) and
// show text in its place; control characters in text are left out, so that
// the text cannot end the sequence.
std::string titleSequence(const std::string& text);

// The bytes that put back the title kept (XTWINOPS 23).  A terminal without
// the stack ignores them.
const std::string& titleRestore();

} // namespace tallybot
