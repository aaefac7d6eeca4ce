#pragma once
// The zlib stream of the README's picture, at zlib's best compression, as
// the picture has always been written (the program that draws it links
// zlib; the icons need no compression library).
#include <string>

namespace tallybot {

// The zlib stream of data (RFC 1950) at zlib's level 9.
std::string zlibBest(const std::string& data);

} // namespace tallybot
