#pragma once
// What the terminal can show, from the environment and the terminfo database.
#include <optional>
#include <string>

#include "platform/Host.h"
#include "platform/terminal/Renderer.h"

namespace tallybot {

// The "colors" number of a compiled terminfo entry, or nothing when the
// data is not one or has no such number.
std::optional<int> terminfoColours(const std::string& entry);

// Looks the terminal type up in the usual terminfo directories.
std::optional<int> lookUpTerminfoColours(const std::string& term);

// The colour depth of a terminal from $COLORTERM, $TERM and its terminfo
// colours (nothing when it has no entry).
ColourDepth terminalColourDepth(const std::string& colorterm, const std::string& term,
                                std::optional<int> terminfoColours);

struct DisplaySetup {
    DisplayKind display;
    ColourDepth depth; // how the screen is drawn
};

// The emulated display and the drawing depth: a terminal with 256 or more
// colours is a palette display, one with 8 or 16 a colour display; NO_COLOR
// (set and not empty) means a monochrome one.  A display kind asked for on
// the command line (choice) overrides the kind; asking for a monochrome
// display also draws in monochrome.
DisplaySetup chooseDisplay(ColourDepth capability, bool noColour, std::optional<DisplayKind> choice);

} // namespace tallybot
