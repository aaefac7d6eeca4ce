#pragma once
// The SHA-256 of a text, through OpenSSL's libcrypto, as 64 lower-case
// hexadecimal digits: the name under which a replay is kept.
#include <string>
#include <string_view>

namespace tallybot::server {

std::string sha256Hex(std::string_view text);
// Whether text has the form of such a name.
bool isSha256Hex(std::string_view text);

} // namespace tallybot::server
