#include "replay/ReplayNumbers.h"

#include <cmath>
#include <cstdio>

namespace tallybot {

namespace {

const char* const HexDigits = "0123456789abcdef";

bool allDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string exactDoubleText(double value)
{
    if (!(value > 0) || !std::isfinite(value))
        return "0x0p+0";
    int e = 0;
    const double m = std::frexp(value, &e); // value = m * 2^e, m in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53)); // 53 bits, the top one set
    const std::uint64_t fraction = mantissa & ((1ull << 52) - 1);
    std::string out = "0x1";
    if (fraction != 0) {
        std::string digits;
        for (int shift = 48; shift >= 0; shift -= 4)
            digits += HexDigits[(fraction >> shift) & 15];
        while (digits.back() == '0')
            digits.pop_back();
        out += '.';
        out += digits;
    }
    const int exponent = e - 1;
    out += exponent < 0 ? "p-" : "p+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

std::optional<double> exactDoubleFromText(std::string_view text)
{
    if (text == "0x0p+0")
        return 0.0;
    std::string_view s = text;
    if (s.substr(0, 3) != "0x1")
        return std::nullopt;
    s.remove_prefix(3);
    std::uint64_t fraction = 0;
    int digits = 0;
    // What would make the text another spelling than the one written: a
    // point with no digit after it, a last digit 0, an upper-case digit.
    bool spelledOtherwise = false;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        int last = 0;
        while (!s.empty() && s[0] != 'p') {
            const int v = hexDigitValue(s[0]);
            if (v < 0 || digits == 13)
                return std::nullopt;
            spelledOtherwise = spelledOtherwise || (s[0] >= 'A' && s[0] <= 'F');
            fraction = fraction << 4 | static_cast<std::uint64_t>(v);
            last = v;
            ++digits;
            s.remove_prefix(1);
        }
        spelledOtherwise = spelledOtherwise || digits == 0 || last == 0;
    }
    if (s.size() < 3 || s[0] != 'p' || (s[1] != '+' && s[1] != '-'))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    if (!parseReplayWhole(s.substr(2), 1074, magnitude, 4))
        return std::nullopt;
    const int exponent = s[1] == '-' ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    if (exponent > 1023)
        return std::nullopt;
    fraction <<= 4 * (13 - digits);
    const double value = std::ldexp(static_cast<double>((1ull << 52) | fraction), exponent - 52);
    // One spelling for each value, the one written: no trailing zeros, no
    // upper-case digits, no "-0", nothing a double cannot hold exactly.  A
    // normal double holds every such text exactly: only its spelling is
    // looked at.  Below them, where bits may be lost, the value is written
    // again and compared.
    if (exponent >= -1022) {
        if (spelledOtherwise || (magnitude == 0 && s[1] == '-'))
            return std::nullopt;
        return value;
    }
    if (exactDoubleText(value) != text)
        return std::nullopt;
    return value;
}

std::string scoreText(double score)
{
    if (score == std::floor(score) && std::fabs(score) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(score));
    if (!std::isfinite(score))
        return "nan";
    return (score < 0 ? "-" : "") + exactDoubleText(std::fabs(score));
}

bool parseScore(std::string_view s, double& out)
{
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (allDigits(s)) {
        std::uint64_t whole = 0;
        // Whole numbers a double holds exactly: below 2^53.
        if (!parseReplayWhole(s, (1ull << 53) - 1, whole, 16))
            return false;
        out = static_cast<double>(whole);
    } else {
        const std::optional<double> exact = exactDoubleFromText(s);
        if (!exact)
            return false;
        out = *exact;
    }
    if (negative)
        out = -out;
    return true;
}

std::string hash64Text(std::uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool parseHash64(std::string_view word, std::uint64_t& hash)
{
    if (word.size() != 16)
        return false;
    hash = 0;
    for (char c : word) {
        const int v = hexDigitValue(c);
        if (v < 0 || (c >= 'A' && c <= 'F'))
            return false;
        hash = hash << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
}

} // namespace tallybot
