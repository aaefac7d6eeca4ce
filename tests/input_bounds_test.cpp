// Input from outside (arguments, script lines, the environment) quoted back
// or counted by the program: control bytes never reach the terminal raw, and
// no number in a script can make the clock loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/Options.h"
#include "pc/Console.h"
#include "pc/Printable.h"
#include "support/HeadlessRun.h"

namespace tallybot {
namespace {

TEST(Printable, EscapesControlsAndBrokenUtf8AndKeepsTheRest)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text 123 ~", "plain text 123 ~"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x96\x88", "caf\xc3\xa9 \xe2\x96\x88"}, // é and a full block pass
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                        // C1 CSI in UTF-8
        {"\x9b" "2J", "\\x9b2J"},                                 // a raw 8-bit CSI
        {"\xe2\x96", "\\xe2\\x96"},                               // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                               // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
        {"back\\slash", "back\\slash"},
        // The bidirectional controls reorder what a terminal shows around
        // them: each is escaped, its neighbours kept.
        {"abc\xe2\x80\xae" "fdp.exe", "abc\\xe2\\x80\\xaefdp.exe"},                   // U+202E
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},                 // U+2066, U+2069
        {"\xe2\x81\xa7\xe2\x81\xa8", "\\xe2\\x81\\xa7\\xe2\\x81\\xa8"},               // U+2067, U+2068
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"}, // U+200E, U+200F, U+061C
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}, // their neighbours pass
        {"\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"},     // right-to-left letters pass
    };
    for (const Case& c : cases)
        EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Printable, CommandLineErrorsQuoteTheArgumentEscaped)
{
    const OptionsParse unknown = parseOptions({"--\x1b]0;owned\x07"});
    EXPECT_EQ(unknown.error, "unknown option '--\\x1b]0;owned\\x07'");
    const OptionsParse seed = parseOptions({"--seed", "1\x1b[2J"});
    EXPECT_EQ(seed.error.find('\x1b'), std::string::npos) << seed.error;
    EXPECT_NE(seed.error.find("1\\x1b[2J"), std::string::npos) << seed.error;
}

TEST(Printable, MessagesOnStandardErrorCarryNoRawEscape)
{
    // A bad script line, a bad argument and a script that cannot be opened.
    const testing::HeadlessResult script = testing::runHeadless("key \x1b[31m\n");
    EXPECT_EQ(script.status, 2);
    EXPECT_NE(script.err.find("unknown key '\\x1b[31m'"), std::string::npos) << script.err;
    const testing::HeadlessResult badWord = testing::runHeadless("\x1b]2;title\x07\n");
    EXPECT_EQ(badWord.status, 2);
    EXPECT_NE(badWord.err.find("unknown command '\\x1b]2;title\\x07'"), std::string::npos) << badWord.err;
    for (const std::string* err : {&script.err, &badWord.err})
        EXPECT_EQ(err->find('\x1b'), std::string::npos) << *err;
}

TEST(ScoreFileVariable, NamesTheFileUnlessTheCommandLineDoes)
{
    EXPECT_EQ(parseOptions({}).options.scoreFile, "TALLYBOT.SCO");
    EXPECT_EQ(parseOptions({}, "/home/p/.tallybot.sco").options.scoreFile, "/home/p/.tallybot.sco");
    EXPECT_EQ(parseOptions({"--score-file", "here.sco"}, "/home/p/.tallybot.sco").options.scoreFile, "here.sco");
}

TEST(ScriptClock, WaitsPastWhatTheClockCountsAreRefusedBeforeAnythingRuns)
{
    // One huge wait, and many ordinary ones adding up to too much.
    std::string many;
    for (int i = 0; i < 12; ++i)
        many += "wait 99999999\n";
    for (const std::string& script : {std::string("wait 2000000000000000\nkey space\n"), many + "key space\n"}) {
        const testing::HeadlessResult r = testing::runHeadless(script);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("past what the clock can count"), std::string::npos) << r.err;
        EXPECT_TRUE(r.dumps.empty());
    }
    // The longest allowed script still runs and ends.
    const testing::HeadlessResult longest = testing::runHeadless("wait 999999999\ncursor\n");
    EXPECT_EQ(longest.status, 0) << longest.err;
    ASSERT_EQ(longest.dumps.size(), 1u);
}

TEST(ScriptClock, TheNextTickIsAlwaysLaterEvenFarBeyondAnyGame)
{
    for (const double t : {0.0, 0.15, 1.0 / 18.2, 1e6, 1e9, 2e15, 1e300}) {
        const double next = firstTickAfter(t);
        EXPECT_GT(next, t) << t;
        EXPECT_TRUE(std::isfinite(next)) << t;
    }
    // In the range a game uses, the next tick is a whole tick of the PC's timer.
    EXPECT_DOUBLE_EQ(firstTickAfter(0.0), 1 / 18.2);
    EXPECT_DOUBLE_EQ(firstTickAfter(1 / 18.2), 2 / 18.2);
}

} // namespace
} // namespace tallybot
