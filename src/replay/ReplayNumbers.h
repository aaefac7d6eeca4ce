#pragma once
// The numbers of the replay file as text, and back: each value has one
// spelling, the one written, and none depends on the C library's locale.
// The verification's lines and the parting messages print them the same.
//
// Nothing here touches the operating system: the page builds it too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/Decimal.h"

namespace tallybot {

// A double, exactly, in C99 hexadecimal notation ("0x1.f333333333334p+1"):
// the replay's times, and the scores that are not whole.  Only finite
// values of 0 and above (anything else is written as 0, "0x0p+0").
std::string exactDoubleText(double value);
// The value of such a text, written as exactDoubleText writes it; none for
// any other spelling.
std::optional<double> exactDoubleFromText(std::string_view text);

// A score as the file and the verification print it: a whole number in
// decimal, anything else in the exact notation above (with a sign).
std::string scoreText(double score);
// The score of such a text; false for anything else.
bool parseScore(std::string_view text, double& score);

// A 64-bit hash (of a screen, of what a run's saves wrote) as 16
// lower-case hexadecimal digits.
std::string hash64Text(std::uint64_t hash);
// The hash of such a text; false for anything else.
bool parseHash64(std::string_view text, std::uint64_t& hash);

// A whole number as the replay file writes it: at most maxDigits digits,
// no sign, no leading zeros (but "0"), no greater than max; false for
// anything else.
inline bool parseReplayWhole(std::string_view text, std::uint64_t max, std::uint64_t& out, std::size_t maxDigits = 15)
{
    return parseWhole(text, max, out, maxDigits, LeadingZeros::Refused);
}

// The value of a hexadecimal digit of either case; -1 for another character.
int hexDigitValue(char c);

} // namespace tallybot
