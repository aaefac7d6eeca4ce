#pragma once
// Code page 437, the PC's character set, and its Unicode glyphs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tallybot {

extern const std::array<char32_t, 256> cp437ToUnicode;

// Codes of glyphs the game draws with, named as in Unicode.
namespace glyph {
constexpr std::uint8_t Sun = 15;          // U+263C white sun with rays
constexpr std::uint8_t LightShade = 176;  // U+2591
constexpr std::uint8_t MediumShade = 177; // U+2592
constexpr std::uint8_t FullBlock = 219;   // U+2588
} // namespace glyph

std::string utf8(char32_t codePoint);
// The UTF-8 text of a CP437 code's glyph (0 shows as a blank).
const std::string& glyphUtf8(std::uint8_t code);
// The CP437 code of a Unicode character, where it has one.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);
// UTF-8 text to CP437 bytes: ASCII as it is, other characters mapped where
// CP437 has them, the rest (and broken sequences) dropped.
std::string utf8ToCp437(const std::string& text);

} // namespace tallybot
