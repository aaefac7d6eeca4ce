#pragma once
// How numbers become text, on the screen and in the score file.
#include <cstddef>
#include <string>
#include <string_view>

namespace tallybot {

// The value in a field pattern such as "####", " ## ", "0#" or "  ##.".
std::string formatField(std::string_view pattern, double value);
// A blank or "-", the digits, one blank: " 200 ".
std::string formatNumber(double value);
// The same written into out (room for 402 bytes); its length.  The score
// is shown on every move of the player.
std::size_t writeNumber(double value, char* out);
// std::lround of value, the nearest whole number with halves away from
// zero, worked out without a call into the C library where it can be.
long roundHalfAway(double value);

} // namespace tallybot
