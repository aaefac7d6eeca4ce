#pragma once
// The loss of the window's display (the X server gone or its connection
// broken), noted rather than fatal.  Left to itself, Xlib says "X connection
// to ... broken" and ends the process from inside whatever call found it,
// so that nothing of the game's own way out runs: no end line in a
// recording, no word of ours.  Watched, the loss is noted and the call that
// found it returns; the host then ends the game in order (see lost()).
#include "hosts/window/SdlVideo.h"

namespace tallybot {

class DisplayLossWatch {
public:
    // Watches the display of window while it lives, where SDL's video runs
    // on X11 with an X library that lets a program outlive its display's
    // loss (libX11 1.7 and later); elsewhere nothing is watched and the X
    // library does as it does.  One at a time.
    explicit DisplayLossWatch(SDL_Window* window);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    // Whether the display has been lost.  From then on every call on it
    // returns at once without effect, so the window shows nothing more:
    // the host ends the game.
    bool lost() const;
};

} // namespace tallybot
