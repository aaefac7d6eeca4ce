// The decimal readers every format shares (script key codes and waits,
// score lines, request numbers): the edges of what each takes, and that a
// refusal leaves its result as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hosts/headless/Script.h"
#include "pc/Decimal.h"
#include "pc/Keys.h"

namespace tallybot {
namespace {

constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();

TEST(Decimal, AWholeNumberIsDigitsOnlyWithinItsDigitsAndItsMaximum)
{
    struct Case {
        std::string text;
        std::uint64_t max;
        std::size_t maxDigits;
        bool taken;
        std::uint64_t value;
        LeadingZeros zeros = LeadingZeros::Allowed;
    };
    const Case cases[] = {
        {"", 255, 3, false, 0},
        {"0", 255, 3, true, 0},
        {"7", 255, 3, true, 7},
        {"007", 255, 3, true, 7},
        {"0007", 255, 3, false, 0}, // leading zeros count as digits
        {"255", 255, 3, true, 255},
        {"256", 255, 3, false, 0},
        {"999", 255, 3, false, 0},
        {"+5", 255, 3, false, 0},
        {"-0", 255, 3, false, 0},
        {" 5", 255, 3, false, 0},
        {"5 ", 255, 3, false, 0},
        {"1a", 255, 3, false, 0},
        {"0x1", 255, 3, false, 0},
        {"\xd9\xa3", 255, 3, false, 0}, // a digit of another script
        {"100", 100, AnyDigits, true, 100},
        {"101", 100, AnyDigits, false, 0},
        {std::string(40, '0') + "100", 100, AnyDigits, true, 100},
        {std::string(40, '9'), 100, AnyDigits, false, 0},
        {"0", 0, AnyDigits, true, 0},
        {"00", 0, AnyDigits, true, 0},
        {"5", 0, AnyDigits, false, 0},
        {"1048576", 1u << 20, 18, true, 1u << 20},
        {"1048577", 1u << 20, 18, false, 0},
        {std::string(11, '0') + "1048576", 1u << 20, 18, true, 1u << 20},
        {std::string(12, '0') + "1048576", 1u << 20, 18, false, 0},
        // At the top of the type: the last number that fits, and the first
        // ones that would overflow it.
        {"18446744073709551615", Largest, AnyDigits, true, Largest},
        {"18446744073709551616", Largest, AnyDigits, false, 0},
        {"18446744073709551620", Largest, AnyDigits, false, 0},
        {"99999999999999999999", Largest, AnyDigits, false, 0},
        {"184467440737095516150", Largest, AnyDigits, false, 0},
        {"18446744073709551614", Largest - 1, AnyDigits, true, Largest - 1},
        {"18446744073709551615", Largest - 1, AnyDigits, false, 0},
        {"0", 255, 3, true, 0, LeadingZeros::Refused},
        {"10", 255, 3, true, 10, LeadingZeros::Refused},
        {"00", 255, 3, false, 0, LeadingZeros::Refused},
        {"07", 255, 3, false, 0, LeadingZeros::Refused},
    };
    for (const Case& c : cases) {
        std::uint64_t out = 12345;
        EXPECT_EQ(parseWhole(c.text, c.max, out, c.maxDigits, c.zeros), c.taken) << "'" << c.text << "' max " << c.max;
        EXPECT_EQ(out, c.taken ? c.value : 12345) << "'" << c.text << "' max " << c.max;
    }
}

struct RealCase {
    std::string text;
    bool taken;
    double value;
};

// Each case read by parse into a result that starts as -7: the value when
// taken (to the last bit where exact, else within a few units of the last
// place), -7 still when not.
template <typename Parse>
void expectReadings(Parse parse, const std::vector<RealCase>& cases, bool exact)
{
    for (const RealCase& c : cases) {
        double out = -7;
        EXPECT_EQ(parse(c.text, out), c.taken) << "'" << c.text << "'";
        const double expected = c.taken ? c.value : -7;
        if (exact)
            EXPECT_EQ(out, expected) << "'" << c.text << "'";
        else
            EXPECT_DOUBLE_EQ(out, expected) << "'" << c.text << "'";
    }
}

TEST(Decimal, AWaitIsDigitsWithAnOptionalPointInTwentyCharacters)
{
    expectReadings(parseDecimal, {
        {"", false, 0},
        {".", false, 0},
        {"2", true, 2},
        {"0.15", true, 0.15},
        {".5", true, 0.5},
        {"3.", true, 3},
        {"007.50", true, 7.5},
        {"1.2.3", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {"1e3", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1,5", false, 0},
        {"inf", false, 0},
        {std::string(19, '0') + "1", true, 1},
        {std::string(20, '0') + "1", false, 0},
        {std::string(20, '9'), true, 1e20},
    }, false);
}

TEST(Decimal, AScoreIsANumberAsCWritesItAndFinite)
{
    expectReadings(parseScientific, {
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"-.", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1e5x", false, 0},
        {"0", true, 0},
        {"+12", true, 12},
        {"-12", true, -12},
        {"00012", true, 12},
        {"1.5e-3", true, 1.5e-3},
        {"1E2", true, 100},
        {".5e1", true, 5},
        {"5.e1", true, 50},
        {"0.1", true, 0.1}, // the nearest double, not a sum of tenths
        {"1e-400", true, 0},
        {"1e308", true, 1e308},
        {"1e309", false, 0},
        {"-" + std::string(400, '9'), false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1,5", false, 0},
        {"++1", false, 0},
        {"1.2.3", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
    }, true);
    double zero = 1;
    ASSERT_TRUE(parseScientific("-0", zero));
    EXPECT_TRUE(zero == 0 && std::signbit(zero)) << "the sign of a zero is kept";
}

// A script names a byte by one to three digits: the same codes as ever.
TEST(Decimal, AScriptNamesAByteByAtMostThreeDigits)
{
    EXPECT_EQ(keyFromName("byte:65"), characterKey('A'));
    EXPECT_EQ(keyFromName("byte:065"), characterKey('A'));
    EXPECT_EQ(keyFromName("byte:0"), characterKey(0));
    EXPECT_EQ(keyFromName("ext:255"), extendedKey(255));
    for (const char* refused : {"byte:", "byte:256", "byte:0065", "byte:+65", "byte: 65", "ext:-1", "ext:1e2"})
        EXPECT_EQ(keyFromName(refused), "") << refused;
}

} // namespace
} // namespace tallybot
