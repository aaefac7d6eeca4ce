#pragma once
// The text forms in which tools see the emulated PC: the screen as 25 lines
// of 80 glyphs (CP437 as UTF-8), the attributes as 25 lines of 80 hex
// bytes, the palette as 16 numbers, and one line per sound element.  The
// headless dumps, the page's readings and the sound log all print these.
#include <string>

#include "pc/Sound.h"
#include "pc/TextScreen.h"

namespace tallybot {

// Each of the three: a blank screen (spaces, 07, the default palette) when
// screen is null; every line ends in "\n".
std::string screenText(const TextScreen* screen);
std::string attrsText(const TextScreen* screen);
std::string paletteText(const TextScreen* screen);

// "START HZ ON OFF\n".
std::string soundLine(const SoundElement& element);

} // namespace tallybot
