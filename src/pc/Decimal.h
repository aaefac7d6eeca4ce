#pragma once
// Decimal numbers read from text (a script's wait and key codes, a score
// file's scores, a request's numbers), the same way whatever the locale.
// Each accepts exactly one form and says false, its out unchanged, for
// anything else: the formats they read are bytes that matter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallybot {

// No bound to the number of digits of parseWhole.
inline constexpr std::size_t AnyDigits = std::string_view::npos;

// Whether a whole number may have zeros before its first other digit
// ("007"); "0" itself is always a number.
enum class LeadingZeros { Allowed, Refused };

// A whole number of digits only, 1 to maxDigits of them (leading zeros
// count), at most max: no sign, blank or other character.  A long run of
// digits is refused without overflowing, however long it is.
bool parseWhole(std::string_view text, std::uint64_t max, std::uint64_t& out, std::size_t maxDigits = AnyDigits,
                LeadingZeros zeros = LeadingZeros::Allowed);

// Digits with an optional fraction ("2", "0.15", ".5", "3."), at most 20
// characters: no sign, exponent, blank or other form.  The value is worked
// out digit by digit, as a script's waits have always been.
bool parseDecimal(const std::string& text, double& out);

// A number as C writes it: an optional sign, digits with an optional
// fraction (at least one digit in all), an optional exponent ("e" or "E",
// an optional sign, at least one digit).  No blank, "inf", "nan" or hex; a
// value too large for a double is refused.  The value is the nearest
// double, as the C library rounds it.
bool parseScientific(const std::string& text, double& out);

} // namespace tallybot
