/*
 * Builds each dump by appending to a string, cell by cell from row and column 1, or palette entry
 * by entry from 0. A null screen is replaced value by value, so the layout stays the same.
 * soundLine formats one element independently of any screen.
 */
#include "pc/Dumps.h"

#include <cstdio>

#include "pc/Cp437.h"

namespace tallybot {

std::string screenText(const TextScreen* screen)
{
    std::string out;
    for (int row = 1; row <= TextScreen::Rows; ++row) {
        for (int column = 1; column <= TextScreen::Columns; ++column)
            out += glyphUtf8(screen ? screen->cell(row, column).ch : ' ');
        out += '\n';
    }
    return out;
}

std::string attrsText(const TextScreen* screen)
{
    std::string out;
    // Two hex digits and the terminating null.
    char hex[3];
    for (int row = 1; row <= TextScreen::Rows; ++row) {
        for (int column = 1; column <= TextScreen::Columns; ++column) {
            std::snprintf(hex, sizeof hex, "%02X", screen ? screen->cell(row, column).attr : 0x07);
            out += hex;
        }
        out += '\n';
    }
    return out;
}

std::string paletteText(const TextScreen* screen)
{
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i)
            out += ' ';
        out += std::to_string(screen ? screen->palette(i) : TextScreen::DefaultPalette[static_cast<std::size_t>(i)]);
    }
    return out + '\n';
}

std::string soundLine(const SoundElement& e)
{
    const char* const format = "%.4f %.1f %.4f %.4f\n";
    // This first call only measures, so no line is cut short; a negative result, an error, counts
    // as length 0.
    const int length = std::snprintf(nullptr, 0, format, e.start, e.hz, e.on, e.off);
    std::string line(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    // The extra 1 is the string's own terminator, which snprintf overwrites with a null.
    std::snprintf(line.data(), line.size() + 1, format, e.start, e.hz, e.on, e.off);
    return line;
}

} // namespace tallybot
