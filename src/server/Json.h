#pragma once
// The server's answers are JSON written here; it reads none.
#include <string>
#include <string_view>

namespace tallybot::server {

// A JSON string literal (quotes included) of UTF-8 text: quotes, backslashes
// and control characters escaped, and every byte that is not part of
// well-formed UTF-8 written as the character of the same number, so that the
// answer is always valid UTF-8.
std::string jsonString(std::string_view utf8Text);
// A player's name as the game typed it (code page 437) in UTF-8.
std::string nameUtf8(std::string_view cp437);
// A score: a whole number as one, anything else with all its digits.
std::string jsonNumber(double value);
// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970 (UTC).
std::string isoDate(long long seconds);

} // namespace tallybot::server
