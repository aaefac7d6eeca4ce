#include "pc/Decimal.h"

#include <cmath>
#include <cstdlib>

namespace tallybot {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits that starts at i.
std::size_t digitsFrom(std::string_view s, std::size_t i)
{
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

// Whether s is digits with at most one point and at least one digit, after
// a sign and before an exponent where scientific allows them.
bool isDecimalForm(std::string_view s, bool scientific)
{
    std::size_t i = 0;
    if (scientific && i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t whole = digitsFrom(s, i);
    std::size_t digits = whole - i;
    i = whole;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fraction = digitsFrom(s, i + 1);
        digits += fraction - (i + 1);
        i = fraction;
    }
    if (digits == 0)
        return false;
    if (scientific && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t exponent = digitsFrom(s, i);
        if (exponent == i)
            return false;
        i = exponent;
    }
    return i == s.size();
}

} // namespace

bool parseWhole(std::string_view text, std::uint64_t max, std::uint64_t& out, std::size_t maxDigits,
                LeadingZeros zeros)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    if (zeros == LeadingZeros::Refused && text.size() > 1 && text[0] == '0')
        return false;
    // Past max once value * 10 + digit would be: more than max / 10 before
    // it, or that and a digit past max's last.
    const std::uint64_t most = max / 10;
    const std::uint64_t lastDigit = max % 10;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > most || (value == most && digit > lastDigit))
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool parseDecimal(const std::string& text, double& out)
{
    if (text.size() > 20 || !isDecimalForm(text, false))
        return false;
    // Worked out by hand: the C library's parser follows the locale.
    double value = 0;
    double scale = 1;
    bool fraction = false;
    for (char c : text) {
        if (c == '.') {
            fraction = true;
        } else if (fraction) {
            scale /= 10;
            value += (c - '0') * scale;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    out = value;
    return true;
}

bool parseScientific(const std::string& text, double& out)
{
    if (!isDecimalForm(text, true))
        return false;
    // Only digits, signs, a point and an exponent reach here, which the C
    // library reads as written in the C locale the program runs in.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value))
        return false;
    out = value;
    return true;
}

} // namespace tallybot
