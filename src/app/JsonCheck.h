#pragma once
// A check of the JSON a score server answers with; nothing is kept of it.
#include <string_view>

namespace tallybot {

// Whether text is one well-formed JSON object and nothing else (blanks
// around it allowed).
bool isJsonObject(std::string_view text);

} // namespace tallybot
