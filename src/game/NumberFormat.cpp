#include "game/NumberFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    // The game's numbers are whole already: rounding them is needless.
    const bool whole = std::fabs(value) < IntegerPathLimit &&
                       static_cast<double>(static_cast<std::int64_t>(value)) == value;
    const double rounded = whole ? value : std::round(value);
    if (!(std::fabs(rounded) < IntegerPathLimit)) {
        // Beyond the integers, infinities and NaN: the C library's text.
        const int n = std::snprintf(out, 400, "%.0f", rounded);
        if (n == 2 && out[0] == '-' && out[1] == '0') {
            out[0] = '0';
            return 1;
        }
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    const auto integer = static_cast<std::int64_t>(rounded);
    auto magnitude = static_cast<std::uint64_t>(integer < 0 ? -integer : integer);
    // Written from the end, two digits at a time, in place: the count of
    // digits first.
    static constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    std::size_t digits = 1;
    for (std::uint64_t power = 10; digits < 19 && magnitude >= power; power *= 10)
        ++digits;
    std::size_t length = 0;
    if (integer < 0)
        out[length++] = '-';
    length += digits;
    char* at = out + length;
    while (magnitude >= 100) {
        const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        *--at = Pairs[pair + 1];
        *--at = Pairs[pair];
    }
    if (magnitude >= 10) {
        const auto pair = static_cast<std::size_t>(magnitude) * 2;
        *--at = Pairs[pair + 1];
        *--at = Pairs[pair];
    } else {
        *--at = static_cast<char>('0' + magnitude);
    }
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
    // The run of #s: the digits at its right, blanks before them; "%" and
    // every digit where they do not fit.
    const std::size_t run = length > width ? length + 1 : width;
    std::string out(first + run + (pattern.size() - last - 1), ' ');
    char* at = out.data();
    std::memcpy(at, pattern.data(), first);
    at += first;
    if (length > width)
        *at = '%';
    std::memcpy(at + run - length, digits, length);
    std::memcpy(at + run, pattern.data() + last + 1, pattern.size() - last - 1);
    return out;
}

long roundHalfAway(double value)
{
    // Below 2^52 what a truncation cuts off is exact; past it, and for
    // NaN, the library's.
    if (!(std::fabs(value) < 4503599627370496.0))
        return std::lround(value);
    const auto whole = static_cast<long>(value);
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5)
        return whole + 1;
    if (rest <= -0.5)
        return whole - 1;
    return whole;
}

std::size_t writeNumber(double value, char* out)
{
    // A blank in front of the digits, where a negative number has its "-".
    const std::size_t length = wholeDigits(value, out + 1);
    if (length != 0 && out[1] == '-') {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = out[i + 1];
        out[length] = ' ';
        return length + 1;
    }
    out[0] = ' ';
    out[length + 1] = ' ';
    return length + 2;
}

std::string formatNumber(double value)
{
    char text[402];
    return std::string(text, writeNumber(value, text));
}

} // namespace tallybot
