/*
 * Looks up one dot of a glyph in the font table, deriving the ninth column from the eighth.
 */
#include "hosts/window/Glyphs.h"

namespace tallybot {

bool glyphDot(std::uint8_t code, int x, int y)
{
    const std::uint8_t row = vgaGlyphs[static_cast<std::size_t>(code) * 16 + static_cast<std::size_t>(y)];
    if (x < 8)
        return (row >> (7 - x)) & 1;
    return code >= 0xC0 && code <= 0xDF && (row & 1);
}

} // namespace tallybot
