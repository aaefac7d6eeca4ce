#pragma once
// The PC font as the VGA shows it in text mode: 16 rows of 9 dots per code.
#include <array>
#include <cstdint>

namespace tallybot {

// 16 rows of 8 dots per code, the leftmost dot in the high bit (made at
// build time from the page's glyph table, web/font/cp437-8x16.hex).
extern const std::array<std::uint8_t, 256 * 16> vgaGlyphs;

// Whether dot (x 0-8, y 0-15) of a code's glyph is lit: the 9th column
// repeats the 8th for the line-drawing codes C0 to DF, so that their lines
// join, and is blank for the others, as on a VGA.
bool glyphDot(std::uint8_t code, int x, int y);

} // namespace tallybot
