/*
 * Turns text, names, scores and times into pieces of a JSON answer, without shared state. nameUtf8
 * only converts, so its result still has to go through jsonString for the quotes and escapes.
 */
#include "server/Json.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "pc/Cp437.h"
#include "pc/Printable.h"

namespace tallybot::server {

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (char32_t cp = 0; const std::size_t n = utf8Sequence(text.substr(i), cp)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // A stray byte such as 0xE9 becomes U+00E9.
            out += utf8(c);
            ++i;
        }
    }
    return out + "\"";
}

std::string nameUtf8(std::string_view cp437)
{
    std::string out;
    for (char c : cp437)
        out += utf8(cp437ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string jsonNumber(double value)
{
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    char text[40];
    // Below 1e15 a whole double is exact, so 1200 is written "1200"; for the rest, 17 digits let a
    // value such as 0.1 be read back unchanged.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string isoDate(long long seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace tallybot::server
