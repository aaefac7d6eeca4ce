#pragma once
// What the terminal can show, from the environment and the terminfo database.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "hosts/terminal/Renderer.h"
#include "pc/Host.h"

namespace tallybot {

// What the program takes from a terminal's terminfo entry.  Absent (and
// cancelled) capabilities are nothing; strings are as stored, padding and
// parameters left in.
struct Terminfo {
    std::optional<int> colours;              // colors
    std::optional<std::string> cursorAddress; // cup
    std::optional<std::string> acsc;          // pairs of VT100 line-drawing characters and the terminal's own
    std::optional<std::string> smacs;         // into the line-drawing set
    std::optional<std::string> rmacs;         // out of it
    std::optional<std::string> enacs;         // makes the line-drawing set available
};

// A compiled terminfo entry (the legacy format or the one with 32-bit
// numbers), or nothing when the data is not one.
std::optional<Terminfo> parseTerminfo(const std::string& entry);

// The largest compiled entry there is: its string offsets are 16-bit.
constexpr std::size_t MaxTerminfoBytes = 32768;

// The bytes of a terminfo file: only a regular file of at most
// MaxTerminfoBytes is read.  A FIFO, a device, a directory or a larger
// file is nothing, as is a file that cannot be opened.
std::optional<std::string> readTerminfoFile(const std::string& path);

// Where terminfo entries are looked for, first to last: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system's directories.
std::vector<std::string> terminfoDirectories();

// The entry of a terminal type in the given directories (under the type's
// first letter, or its hexadecimal code): the first file found there that
// can be read decides.  Nothing for an empty type or one that names a path.
std::optional<Terminfo> findTerminfo(const std::string& term, const std::vector<std::string>& directories);

// findTerminfo in terminfoDirectories().
std::optional<Terminfo> lookUpTerminfo(const std::string& term);

// The colours of the terminal type's entry, where it has one.
std::optional<int> lookUpTerminfoColours(const std::string& term);

// Whether a locale's character set, as nl_langinfo(CODESET) names it, is
// UTF-8 ("UTF-8", "utf8", ...).  nullptr is not.
bool codesetIsUtf8(const char* codeset);

// How to write glyphs to a terminal: UTF-8 when its locale says so,
// otherwise ASCII with the line-drawing set its entry has (none without one).
TerminalCharset terminalCharset(bool localeIsUtf8, const std::optional<Terminfo>& entry);

// The colour depth of a terminal from $COLORTERM, $TERM and its terminfo
// entry: whether it has one, and the colours it lists (nothing when it
// lists none).  A terminal whose entry lists no colours is monochrome; one
// without an entry is taken for an ANSI terminal of 16 colours.
ColourDepth terminalColourDepth(const std::string& colorterm, const std::string& term, bool hasEntry,
                                std::optional<int> terminfoColours);

struct DisplaySetup {
    DisplayKind display;
    ColourDepth depth;        // how the screen is drawn
    TerminalCharset charset{}; // and in which character set
};

// The emulated display and the drawing depth: a terminal with 256 or more
// colours is a palette display, one with 8 or 16 a colour display; NO_COLOR
// (set and not empty) means a monochrome one.  A display kind asked for on
// the command line (choice) overrides the kind; asking for a monochrome
// display also draws in monochrome.
DisplaySetup chooseDisplay(ColourDepth capability, bool noColour, std::optional<DisplayKind> choice);

} // namespace tallybot
