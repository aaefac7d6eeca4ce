/*
 * Tests of the text screen and of the console that draws, keeps time, gives random numbers and
 * reads keys. The screen tests work on a bare TextScreen and read back its cells, cursor,
 * attributes, palette and revision. The console tests build a TestMachine from a short script and,
 * where needed, a seed. They move its virtual clock through m.host and see the effect through
 * m.con, so no result hangs on real time. Clock readings come in whole timer steps of 1/18.2 s, so
 * expected waits are counted in steps rather than in seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "pc/Console.h"
#include "pc/TextScreen.h"
#include "support/TestMachine.h"

using namespace tallybot;
using tallybot::testing::TestMachine;

namespace {

// Rows and columns count from 1 but the string from 0, so column c is at index c - 1: substr(76)
// starts at column 77.
std::string rowText(const TextScreen& s, int row)
{
    std::string out;
    for (int c = 1; c <= TextScreen::Columns; ++c)
        out += static_cast<char>(s.cell(row, c).ch);
    return out;
}

} // namespace

TEST(TextScreenCursor, ColumnEightyNeverScrollsAndTheCursorWaitsAtTheRowsEnd)
{
    TextScreen s;
    s.moveCursor(24, 1);
    s.print(std::string(80, 'x'));
    s.moveCursor(25, 1);
    s.print("bottom");
    // Four characters from column 77 fill columns 77 to 80, which leaves the cursor at 81, one
    // past the last column, with the wrap still to come.
    s.moveCursor(24, 77);
    s.print("abcd"); // the last cell of row 24
    EXPECT_EQ(rowText(s, 24).substr(76), "abcd");
    EXPECT_EQ(rowText(s, 25).substr(0, 6), "bottom") << "nothing scrolled";
    EXPECT_EQ(s.cursorRow(), 24);
    EXPECT_EQ(s.cursorColumn(), 81) << "waiting past the row's end";

    // A line end right after goes one row down, not two.
    s.moveCursor(4, 1);
    // Eighty dashes fill row 4 exactly. Were the wrap done at once, the cursor would already be on
    // row 5 and newLine would take it to row 6.
    s.print(std::string(80, '-'));
    s.newLine();
    EXPECT_EQ(s.cursorRow(), 5);
    EXPECT_EQ(s.cursorColumn(), 1);

    // Positioning the column alone stays on the row.
    s.moveCursor(10, 77);
    s.print("wxyz");
    // An early wrap would show here as row 11, since moveToColumn keeps whatever row the cursor is
    // on.
    s.moveToColumn(77);
    EXPECT_EQ(s.cursorRow(), 10);
    EXPECT_EQ(s.cursorColumn(), 77);
    s.print("!");
    EXPECT_EQ(s.cell(10, 77).ch, '!');

    // The next character itself goes to column 1 of the next row.
    s.moveCursor(12, 80);
    s.print("ab");
    EXPECT_EQ(s.cell(12, 80).ch, 'a');
    EXPECT_EQ(s.cell(13, 1).ch, 'b');
}

TEST(TextScreenPrint, IsPutCharOneCharacterAtATimeAndCountsOnlyChanges)
{
    // From each start, texts short of the last column, reaching it and past
    // it, in an attribute the cells have or another: the cells, the cursor
    // and whether the revision moved are as putChar of each character gives,
    // and so is where a character after them lands.
    struct Start {
        int row, column;
        bool pending; // the cursor waiting at the row's end first
    };
    // The starts on row 25 matter because text running past column 80 has no row below to go to.
    // The pending ones begin with the wrap already owed.
    const Start starts[] = {{1, 1, false}, {7, 40, false}, {9, 75, false}, {9, 76, false}, {3, 79, false},
                            {3, 80, false}, {5, 80, true}, {25, 78, false}, {25, 80, true}};
    // The 83 characters are more than a row holds, so they pass the row's end from every start.
    // The \xdb bytes are above 127, hence the cast to an unsigned byte before putChar, as a plain
    // char may be negative.
    const std::string texts[] = {"", "a", "-1 ", "\xdb\xdb\xdb\xdb", "12345", std::string(83, 'q'), "same"};
    for (const Start& start : starts) {
        for (const std::string& text : texts) {
            for (const std::uint8_t attr : {std::uint8_t{0x07}, std::uint8_t{0x1e}}) {
                TextScreen printed;
                // Cells that hold some of the text already, in 7 on 0.
                printed.moveCursor(start.row, std::max(1, start.column - 2));
                // From start 1,1 the word lands on columns 1 to 4, so printing "same" there in
                // 0x07 alters no cell. From 7,40 it begins at column 38, so the same text does
                // alter cells.
                printed.putChar('s');
                printed.putChar('a');
                printed.putChar('m');
                printed.putChar('e');
                printed.moveCursor(start.row, start.column);
                if (start.pending)
                    printed.putChar('z');
                // Copied only after the set-up, so both screens start from the same cells and
                // cursor, and any difference later comes from print against putChar.
                TextScreen oneByOne = printed;
                printed.setAttribute(attr);
                oneByOne.setAttribute(attr);
                const auto before = printed.revision();
                const TextScreen was = printed;
                printed.print(text);
                for (char c : text)
                    oneByOne.putChar(static_cast<std::uint8_t>(c));
                const std::string what = std::to_string(start.row) + "," + std::to_string(start.column) +
                                         (start.pending ? " pending" : "") + " '" + text + "' in " +
                                         std::to_string(attr);
                bool changed = false;
                for (int r = 1; r <= TextScreen::Rows; ++r)
                    for (int c = 1; c <= TextScreen::Columns; ++c) {
                        ASSERT_EQ(printed.cell(r, c), oneByOne.cell(r, c)) << what << " at " << r << "," << c;
                        changed = changed || !(printed.cell(r, c) == was.cell(r, c));
                    }
                EXPECT_EQ(printed.cursorRow(), oneByOne.cursorRow()) << what;
                EXPECT_EQ(printed.cursorColumn(), oneByOne.cursorColumn()) << what;
                // The revision must move exactly when some cell differs from the snapshot in was.
                // Moving the cursor, printing an empty text or writing what a cell already holds
                // must leave it alone.
                EXPECT_EQ(printed.revision() != before, changed) << what;
                // Where the next character goes follows from the cursor left.
                printed.print("#");
                oneByOne.putChar('#');
                for (int r = 1; r <= TextScreen::Rows; ++r)
                    for (int c = 1; c <= TextScreen::Columns; ++c)
                        ASSERT_EQ(printed.cell(r, c), oneByOne.cell(r, c)) << what << ", then # at " << r << "," << c;
            }
        }
    }
}

TEST(TextScreenCursor, TabToWritesBlanksInTheColoursInEffect)
{
    TextScreen s;
    s.setAttribute(TextScreen::attributeFor(0, 7));
    s.moveCursor(3, 1);
    s.print("12345");
    // "12345" leaves the cursor at column 6, so the blanks go into columns 6 to 9, and column 9 is
    // the last of them.
    s.tabTo(10);
    EXPECT_EQ(s.cursorColumn(), 10);
    EXPECT_EQ(s.cell(3, 9).attr, 0x70) << "the blanks are written in the colours in effect";
}

TEST(TextScreenAttributes, AreThePcsBytesWithBlinkForBrightBackgroundsAndForegrounds16To31)
{
    // The low four bits are the foreground modulo 16, the next three the background modulo 8, and
    // the top bit is set for a foreground from 16 or a background from 8. So 29 on 7 gives 13,
    // plus 0x70, plus 0x80: 0xFD.
    struct Case {
        int fg, bg;
        std::uint8_t attr;
    } cases[] = {
        {15, 0, 0x0F}, {0, 7, 0x70}, {14, 0, 0x0E}, {31, 0, 0x8F}, {29, 7, 0xFD}, {0, 15, 0xF0}, {13, 1, 0x1D}, {7, 8, 0x87},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextScreen::attributeFor(c.fg, c.bg), c.attr) << c.fg << " on " << c.bg;
}

TEST(TextScreenPalette, StartsAtTheStandardSixteenAndChangesOneEntry)
{
    TextScreen s;
    const std::array<std::uint8_t, 16> standard{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    EXPECT_EQ(s.paletteValues(), standard);
    const auto before = s.revision();
    // Entry 14 starts at 62, so 54 is a real change and the revision has to rise.
    s.setPalette(14, 54);
    EXPECT_EQ(s.palette(14), 54);
    EXPECT_GT(s.revision(), before) << "a palette change is a change to show";
    s.reset();
    EXPECT_EQ(s.paletteValues(), standard);
}

TEST(ConsoleClock, ReadingsAreTheTicksTheFloorOfTheirTimeGives)
{
    // Worked out without the C library's floor, the readings are its,
    // bit for bit: on and beside every tick of a long game, and at the
    // edges of the doubles.
    const auto byFloor = [](double t) { return std::floor(t * TimerHz + 1e-7) / TimerHz; };
    // At 18.2 steps a second, 5e17 s is 9.1e18 steps, just inside a signed 64-bit integer, while
    // 9e18 s is far outside it. Converting such a value to an integer would be undefined, so these
    // times check that large inputs are handled apart.
    std::vector<double> times = {0.0, -0.0, -1e-9, -0.5, -1.0 / 18.2, 1e-300, 1e15, 5e17, 9e18, 1e19, 1e300,
                                 std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (int k = 0; k <= 400000; k += 7) {
        // A tick multiplied back by the rate can fall just short of k, and the 1e-7 in byFloor
        // lifts it over. The neighbouring doubles test that allowance, and 0.03 s on is about the
        // middle of a step.
        const double tick = k / TimerHz;
        times.insert(times.end(), {tick, std::nextafter(tick, 0.0), std::nextafter(tick, 1e9), tick + 0.03});
    }
    for (const double t : times) {
        const double read = quantiseClock(t);
        const double floorRead = byFloor(t);
        // Comparing bytes tells 0.0 from -0.0, which == does not. NaN is tested separately, since
        // its bits need not match.
        EXPECT_EQ(std::memcmp(&read, &floorRead, sizeof read), 0) << t;
    }
    EXPECT_TRUE(std::isnan(quantiseClock(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ConsoleClock, ReadsWholeTimerStepsAndWaitsPastTheDeadline)
{
    TestMachine m;
    m.host.sleepUntil(0.03);
    EXPECT_DOUBLE_EQ(m.con.clockSeconds(), 0.0) << "0.03 s is still the first step";
    // 0.06 * 18.2 is 1.092, so one whole step has passed.
    m.host.sleepUntil(0.06);
    EXPECT_DOUBLE_EQ(m.con.clockSeconds(), 1 / 18.2);

    // A tick's deadline 0.15 s on from a reading ends at the third step after it.
    const double reading = m.con.clockSeconds();
    // 0.15 s is 2.73 steps, so the first and second steps fall short and the third is the first
    // reading past the deadline.
    m.con.waitUntilClockPasses(reading + 0.15);
    EXPECT_NEAR(m.con.clockSeconds() - reading, 3 / 18.2, 1e-9);
    // A reading equal to the deadline keeps waiting.
    const double onStep = m.con.clockSeconds();
    m.con.waitUntilClockPasses(onStep);
    EXPECT_NEAR(m.con.clockSeconds() - onStep, 1 / 18.2, 1e-9);

    const double before = m.con.clockSeconds();
    // 2.5 s is 45.5 steps, so the wait ends on step 46, about 2.527 s on. The two bounds admit no
    // other step.
    m.con.waitSeconds(2.5);
    EXPECT_GT(m.con.clockSeconds(), before + 2.5);
    EXPECT_LT(m.con.clockSeconds(), before + 2.5 + 1 / 18.2 + 1e-9);
}

namespace {

// The draws of a console with the seed, after start-up.
std::vector<double> draws(std::uint32_t seed, int count)
{
    // Each call builds its own machine, so nothing carries over from earlier draws and two calls
    // with one seed can be compared.
    TestMachine m("wait 1\n", DisplayKind::Palette, seed);
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
        out.push_back(m.con.random());
    return out;
}

// Includes both ends of the 32-bit range, 0 and 4294967295.
const std::uint32_t someSeeds[] = {0, 1, 2, 12345, 4294967295u};

} // namespace

TEST(ConsoleRandom, DrawsFillZeroToOneWithoutReachingOne)
{
    for (const std::uint32_t seed : someSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Of 100000 even draws about 100 fall in each outermost thousandth, so the checks on the
        // ends do not depend on luck.
        const std::vector<double> r = draws(seed, 100000);
        EXPECT_GE(*std::min_element(r.begin(), r.end()), 0.0);
        EXPECT_LT(*std::max_element(r.begin(), r.end()), 1.0);
        // Both ends are reached closely: the whole range is used.
        EXPECT_LT(*std::min_element(r.begin(), r.end()), 0.001);
        EXPECT_GT(*std::max_element(r.begin(), r.end()), 0.999);
    }
}

TEST(ConsoleRandom, DrawsAreSpreadEvenlyOverTheTenthsOfTheRange)
{
    for (const std::uint32_t seed : someSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<double> r = draws(seed, 100000);
        const double mean = std::accumulate(r.begin(), r.end(), 0.0) / static_cast<double>(r.size());
        // The mean of this many even draws strays by about 0.001, so a tolerance of 0.01 leaves
        // ample room. The same holds for the share of each tenth.
        EXPECT_NEAR(mean, 0.5, 0.01);
        std::array<int, 10> tenths{};
        for (const double x : r)
            ++tenths[static_cast<std::size_t>(std::clamp(static_cast<int>(x * 10), 0, 9))];
        for (std::size_t t = 0; t < tenths.size(); ++t)
            EXPECT_NEAR(tenths[t] / static_cast<double>(r.size()), 0.1, 0.01) << "tenth " << t;
        // Each draw is not simply near the one before it.
        double lag = 0;
        for (std::size_t i = 1; i < r.size(); ++i)
            lag += (r[i] - 0.5) * (r[i - 1] - 0.5);
        // The mean product of neighbouring deviations, divided by 1/12, the variance of an even
        // spread over 0 to 1, is their correlation. Independent draws give nearly 0. There is one
        // pair fewer than there are draws.
        EXPECT_NEAR(lag / static_cast<double>(r.size() - 1) / (1.0 / 12), 0.0, 0.05) << "correlation of neighbours";
    }
}

TEST(ConsoleRandom, OneSeedGivesOneSequenceAndOthersDiffer)
{
    std::vector<std::vector<double>> sequences;
    for (const std::uint32_t seed : someSeeds) {
        sequences.push_back(draws(seed, 1000));
        EXPECT_EQ(draws(seed, 1000), sequences.back()) << "seed " << seed << " again";
    }
    // Starting j at i + 1 compares each pair of seeds once and no sequence with itself. A match
    // counts only at the same position in both.
    for (std::size_t i = 0; i < sequences.size(); ++i)
        for (std::size_t j = i + 1; j < sequences.size(); ++j) {
            int same = 0;
            for (std::size_t k = 0; k < sequences[i].size(); ++k)
                same += sequences[i][k] == sequences[j][k];
            EXPECT_EQ(same, 0) << "seeds " << someSeeds[i] << " and " << someSeeds[j];
        }
}

TEST(ConsoleRandom, RandomizeWithAFixedSeedStartsTheSequenceOver)
{
    TestMachine m("wait 1\n", DisplayKind::Palette, 12345);
    std::vector<double> first;
    for (int i = 0; i < 200; ++i)
        first.push_back(m.con.random());
    // Must return to the state right after start-up, however many draws were made since, because
    // first was taken from there.
    m.con.randomize();
    std::vector<double> again;
    for (int i = 0; i < 200; ++i)
        again.push_back(m.con.random());
    EXPECT_EQ(again, first);
}

TEST(ConsoleDate, CountsFromTheYear2000OnTheVirtualClock)
{
    // The script's wait is longer than the 5101261.5 s slept below.
    TestMachine m("wait 6000000\n");
    EXPECT_EQ(m.con.dateText(), "01-01-2000");
    EXPECT_EQ(m.con.timeText(), "00:00:00");
    // 59 days and 3661.5 seconds on: leap day 2000, 01:01:01.
    m.host.sleepUntil(59 * 86400.0 + 3661.5);
    // January's 31 days and 28 of February make 59, so the date is the 29th. The half second is
    // dropped from the time, not rounded up.
    EXPECT_EQ(m.con.dateText(), "02-29-2000");
    EXPECT_EQ(m.con.timeText(), "01:01:01");
}

TEST(ConsoleKeys, PollFlushAndWaitTakeKeysInOrder)
{
    // a, b and up are all due at time 0, so the flush after reading a must drop both others. c
    // comes a second later and is not yet there to be flushed.
    TestMachine m("key a b\nkey up\nwait 1\nkey c\nwait 1\n");
    EXPECT_EQ(m.con.pollKey(), "a");
    m.con.flushKeys();
    EXPECT_EQ(m.con.pollKey(), "") << "flushed";
    EXPECT_EQ(m.con.waitKey(), "c");
    // The single second before c is all the time that may pass, so polling and flushing must not
    // move the clock.
    EXPECT_NEAR(m.now(), 1.0, 1e-9) << "waiting for the key let the clock run to it";
}
