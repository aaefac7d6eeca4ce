#pragma once
// How numbers become text, on the screen and in the score file.
#include <string>
#include <string_view>

namespace tallybot {

// The value in a field pattern such as "####", " ## ", "0#" or "  ##.".
std::string formatField(std::string_view pattern, double value);
// A blank or "-", the digits, one blank: " 200 ".
std::string formatNumber(double value);

} // namespace tallybot
