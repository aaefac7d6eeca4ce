/*
 * Works out how many colours the terminal has and turns that into a drawing depth and a display
 * kind. One function finds the terminfo file by terminal name and another decodes its bytes; the
 * count is then weighed against the environment's names, and the user's wishes are applied last.
 * Nothing is kept between calls, and an unknown count travels as an empty optional.
 */
#include "platform/terminal/Capabilities.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace tallybot {

namespace {

int readLittle16(const std::string& s, std::size_t at)
{
    // The casts to unsigned stop bytes above 127 from being sign-extended into the sum. The caller
    // must make sure that at + 1 is inside the string.
    const int v = static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
    // Restores the sign: 0xFFFF becomes -1, which terminfo uses for an absent number.
    return v >= 0x8000 ? v - 0x10000 : v;
}

long readLittle32(const std::string& s, std::size_t at)
{
    // Starts at the highest byte and shifts it up; the final cast to a signed type brings negative
    // values back.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::optional<int> terminfoColours(const std::string& entry)
{
    constexpr int ColoursIndex = 13; // "colors" among the numeric capabilities
    if (entry.size() < 12)
        return std::nullopt;
    // The header is six 16-bit numbers, 12 bytes in all; the first one tells how wide the entry's
    // numbers are.
    const int magic = readLittle16(entry, 0);
    const bool wide = magic == 01036; // 32-bit numbers
    if (magic != 0432 && !wide)
        return std::nullopt;
    const int nameBytes = readLittle16(entry, 2);
    const int boolCount = readLittle16(entry, 4);
    const int numberCount = readLittle16(entry, 6);
    if (nameBytes < 0 || boolCount < 0 || numberCount <= ColoursIndex)
        return std::nullopt;
    // Names and booleans follow the header, and the numbers start on an even offset. With 20 name
    // bytes and 37 booleans, 12 + 20 + 37 = 69 is padded to 70, so 16-bit number 13 lies at 70 +
    // 26 = 96.
    std::size_t at = 12 + static_cast<std::size_t>(nameBytes) + static_cast<std::size_t>(boolCount);
    if (at % 2 != 0)
        ++at;
    const std::size_t width = wide ? 4 : 2;
    at += width * ColoursIndex;
    if (at + width > entry.size())
        return std::nullopt;
    const long colours = wide ? readLittle32(entry, at) : readLittle16(entry, at);
    if (colours < 0)
        return std::nullopt; // absent or cancelled
    return static_cast<int>(colours > 0x7FFFFFFF ? 0x7FFFFFFF : colours);
}

std::optional<int> lookUpTerminfoColours(const std::string& term)
{
    // The name becomes the last part of a path, so one that could lead out of the database
    // directories is refused. An empty name has to go too, as term[0] is read below.
    if (term.empty() || term.find('/') != std::string::npos || term[0] == '.')
        return std::nullopt;
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t && *t)
        dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.terminfo");
    // A colon-separated list; empty parts are skipped, so "a::b" gives a and b.
    if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
        std::string all = list;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = all.find(':', start);
            const std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty())
                dirs.push_back(dir);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
        dirs.emplace_back(d);
    static const char Hex[] = "0123456789abcdef";
    // Some databases name the subdirectory by the letter and others by its hex code: "xterm" is
    // sought under "x" and then "78". The unsigned type keeps the table index from going negative.
    const auto first = static_cast<unsigned char>(term[0]);
    const std::string hexDir = {Hex[first >> 4], Hex[first & 15]};
    for (const std::string& dir : dirs) {
        for (const std::string& sub : {std::string(1, term[0]), hexDir}) {
            // The first file that can be read decides, even when it holds no colour count.
            if (auto data = readFile(dir + "/" + sub + "/" + term))
                return terminfoColours(*data);
        }
    }
    return std::nullopt;
}

ColourDepth terminalColourDepth(const std::string& colorterm, const std::string& term,
                                std::optional<int> colours)
{
    // The names are tested before the count, so a terminal announcing true colour gets it whatever
    // its entry says.
    if (colorterm == "truecolor" || colorterm == "24bit" || endsWith(term, "-direct"))
        return ColourDepth::TrueColour;
    if (term.find("256color") != std::string::npos || (colours && *colours >= 256))
        return ColourDepth::Colours256;
    if (colours && *colours < 8)
        return ColourDepth::Monochrome;
    if (!colours && term == "dumb")
        return ColourDepth::Monochrome;
    return ColourDepth::Colours16; // an ANSI terminal we know nothing more of
}

DisplaySetup chooseDisplay(ColourDepth capability, bool noColour, std::optional<DisplayKind> choice)
{
    // An empty choice compares unequal to every kind, so without one only noColour forces
    // monochrome here.
    const bool mono = noColour || choice == DisplayKind::Monochrome;
    const ColourDepth depth = mono ? ColourDepth::Monochrome : capability;
    if (choice)
        return {*choice, depth};
    if (depth == ColourDepth::Monochrome)
        return {DisplayKind::Monochrome, depth};
    if (depth == ColourDepth::Colours16)
        return {DisplayKind::Colour, depth};
    return {DisplayKind::Palette, depth};
}

} // namespace tallybot
