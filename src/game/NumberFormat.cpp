#include "game/NumberFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tallybot {

namespace {

// Below this every whole double is a whole std::int64_t, so its digits can
// be written from the integer: the same text as "%.0f", which writes a whole
// double's exact value. 2^62, well inside the integer's range.
constexpr double IntegerPathLimit = 4611686018427387904.0;

// The digits of a whole value, with "-" in front when negative, into out
// (at least 400 bytes: every finite double written out in full); returns
// their length.  Never "-0".
std::size_t wholeDigits(double value, char* out)
{
    const double whole = std::round(value);
    if (!(std::fabs(whole) < IntegerPathLimit)) {
        // Beyond the integers, infinities and NaN: the C library's text.
        const int n = std::snprintf(out, 400, "%.0f", whole);
        if (n == 2 && out[0] == '-' && out[1] == '0') {
            out[0] = '0';
            return 1;
        }
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    const auto integer = static_cast<std::int64_t>(whole);
    auto magnitude = static_cast<std::uint64_t>(integer < 0 ? -integer : integer);
    char reversed[20];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (integer < 0)
        out[length++] = '-';
    while (count != 0)
        out[length++] = reversed[--count];
    return length;
}

} // namespace

std::string formatField(std::string_view pattern, double value)
{
    const auto first = pattern.find('#');
    if (first == std::string_view::npos)
        return std::string(pattern);
    auto last = first;
    while (last + 1 < pattern.size() && pattern[last + 1] == '#')
        ++last;
    const std::size_t width = last - first + 1;

    char digits[400];
    const std::size_t length = wholeDigits(value, digits);
    std::string out;
    out.reserve(pattern.size() + (length >= width ? length + 1 - width : 0));
    out.append(pattern.substr(0, first));
    if (length > width)
        out.push_back('%');
    else
        out.append(width - length, ' ');
    out.append(digits, length);
    out.append(pattern.substr(last + 1));
    return out;
}

std::string formatNumber(double value)
{
    char digits[400];
    const std::size_t length = wholeDigits(value, digits);
    std::string out;
    out.reserve(length + 2);
    if (length == 0 || digits[0] != '-')
        out.push_back(' ');
    out.append(digits, length);
    out.push_back(' ');
    return out;
}

} // namespace tallybot
