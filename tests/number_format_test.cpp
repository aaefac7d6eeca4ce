// The game's numbers written without the C library's floating-point path
// must read exactly as "%.0f" of the rounded value wrote them.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/NumberFormat.h"

namespace tallybot {
namespace {

// The text the C library gives, as the game wrote its numbers before.
std::string libraryDigits(double value)
{
    // DBL_MAX prints as 309 digits, so with a sign and the closing NUL the longest finite text
    // needs 311 bytes.
    char buf[400];
    // std::round comes first because "%.0f" alone may settle ties to even: 2.5 would read "2",
    // while round makes it 3 and -2.5 makes -3.
    std::snprintf(buf, sizeof buf, "%.0f", std::round(value));
    std::string text = buf;
    // -0.4 rounds to negative zero, which prints as "-0"; the expected text has no signed zero.
    return text == "-0" ? "0" : text;
}

std::vector<double> edges()
{
    const double two53 = 9007199254740992.0;
    const double two62 = 4611686018427387904.0;
    const double two63 = 9223372036854775808.0;
    // 0.49999999999999994 is the largest double below 0.5: adding 0.5 and cutting the fraction
    // would give 1 where 0 is right.
    std::vector<double> values{
        0.0, -0.0, 0.4, -0.4, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
        1.0, -1.0, 9.0, 10.0, 99.5, 1229.6, 999.0, 1000.0, 9999.0, 10000.0, 12345.0, 99999999.0,
        100000000.0, 2147483647.0, 2147483648.0, -2147483648.0, 4294967296.0, 1e12,
        4503599627370495.5, 4503599627370496.5, two53 - 1, two53, two53 + 2, -two53, 1e16, 1e17, 1e18,
        two62, -two62, std::nextafter(two62, 0.0), -std::nextafter(two62, 0.0), two63, -two63, 1e19, 1e20,
        1e22, 1e23, 1e300, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    // Every power of ten and its neighbours, either sign: each adds a digit.
    for (double p = 1; p < 1e25; p *= 10)
        for (double v : {p - 1, p, p + 1, p - 0.5, p + 0.5})
            for (double sign : {1.0, -1.0})
                values.push_back(sign * v);
    return values;
}

TEST(NumberFormat, NumbersReadAsTheLibraryWritesThem)
{
    for (double value : edges()) {
        const std::string digits = libraryDigits(value);
        // The sign takes the place of the leading blank, and a blank follows either way: 1229.6
        // gives " 1230 " and -2.5 gives "-3 ".
        const std::string expected = digits[0] == '-' ? digits + " " : " " + digits + " ";
        EXPECT_EQ(formatNumber(value), expected) << digits;
    }
}

TEST(NumberFormat, FieldsReadAsTheLibraryWritesThem)
{
    for (const std::string pattern : {"####", " ## ", "0#", "  ##.", "########", "#"}) {
        const auto first = pattern.find('#');
        // The field runs from the first '#' to the last, so "  ##." has width 2 and the '0' of
        // "0#" is plain text.
        const auto width = pattern.find_last_of('#') - first + 1;
        for (double value : edges()) {
            const std::string digits = libraryDigits(value);
            // A number too wide is written whole after a '%': 1230 in "##" gives "%1230", while 5
            // in "####" gets three blanks before it. A minus sign uses up a place. Testing the
            // size first keeps the unsigned subtraction from wrapping.
            const std::string run =
                digits.size() > width ? "%" + digits : std::string(width - digits.size(), ' ') + digits;
            const std::string expected =
                pattern.substr(0, first) + run + pattern.substr(pattern.find_last_of('#') + 1);
            EXPECT_EQ(formatField(pattern, value), expected) << '"' << pattern << "\" " << digits;
        }
    }
}

TEST(NumberFormat, RoundedHalvesAwayFromZeroAsTheLibraryRoundsThem)
{
    std::vector<double> values = edges();
    // Each step is tried with the nearest double on either side, so a result that flips one step
    // too early or late shows up.
    for (double t = -3; t <= 200; t += 1 / 18.2)
        values.insert(values.end(), {t, std::nextafter(t, -1e9), std::nextafter(t, 1e9)});
    for (double value : values) {
        // The limit lies just under 2^63, about 9.223e18: the values around 2^62 are still
        // compared, 2^63 and the infinities are not.
        if (std::isnan(value) || !(std::fabs(value) < 9.2e18))
            continue; // where the library's result is not defined
        EXPECT_EQ(roundHalfAway(value), std::lround(value)) << value;
    }
}

} // namespace
} // namespace tallybot
