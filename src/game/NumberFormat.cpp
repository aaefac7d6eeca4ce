/*
 * Turns numbers into text, either inside a fixed-width field or standing free with blanks around
 * it. Both ways take their digits from one rounding helper, so a value reads the same in each.
 */
#include "game/NumberFormat.h"

#include <cmath>
#include <cstdio>

namespace tallybot {

namespace {

// The digits of a whole value, with "-" in front when negative.
std::string wholeText(double value)
{
    // Room for every finite double written out in full.
    char buf[400];
    // std::round takes halves away from zero, so 2.5 becomes 3 whatever "%.0f" would do with a
    // tie.
    std::snprintf(buf, sizeof buf, "%.0f", std::round(value));
    std::string text = buf;
    // A value such as -0.4 rounds to negative zero, which prints with a sign.
    if (text == "-0")
        text = "0";
    return text;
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

    std::string digits = wholeText(value);
    std::string run;
    // A value too wide is not cut: 12345 in "####" gives "%12345", longer than the pattern. A
    // minus sign counts towards the width.
    if (digits.size() > width)
        run = "%" + digits;
    else
        run = std::string(width - digits.size(), ' ') + digits;

    std::string out(pattern.substr(0, first));
    out += run;
    out += pattern.substr(last + 1);
    return out;
}

std::string formatNumber(double value)
{
    const std::string digits = wholeText(value);
    if (!digits.empty() && digits[0] == '-')
        return digits + " ";
    return " " + digits + " ";
}

} // namespace tallybot
