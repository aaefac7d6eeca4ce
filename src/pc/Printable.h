#pragma once
// Input quoted back in a message (a script line, an argument) goes to a
// terminal: its control bytes must not act there.
#include <cstddef>
#include <string>
#include <string_view>

namespace tallybot {

// The text with every control byte (C0, DEL, a UTF-8 encoded C1 control),
// every byte of a bidirectional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which would reorder what the terminal shows
// around it, and every byte that is not part of well-formed UTF-8 written
// as \xNN; a backslash stays as it is.  Printable ASCII and other UTF-8
// pass unchanged.
std::string printable(std::string_view text);

// The length of the well-formed UTF-8 sequence of one code point above
// U+007F at the start of text, with its code point, or 0 when there is none
// (a stray byte, a cut sequence, an overlong form, a surrogate).
std::size_t utf8Sequence(std::string_view text, char32_t& codePoint);

} // namespace tallybot
