// The end of a game through its routines: the name entry, both tables, the
// game-over menu, the listing and the farewell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game/scores/EndOfGame.h"
#include "game/scores/ScoreFile.h"
#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"
#include "support/PlayBench.h"

using namespace tallybot;
using tallybot::testing::PlayBench;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The tables these tests read and save are files on the disk.
DiskFiles disk;

// Exactly 78 characters with its blanks at both ends, the same width that text(2, 1, 78) reads
// back.
const std::string GameOverLine =
    "         Game over.  Your options:  P=Play, Q=Quit, H=See High Scores.        ";
const std::string Prompt = "Your score is in the top ten!  Enter your name.";

// A machine at the end of a game: the game screen in 15 on 0 with a corner
// that shows "ABCD", the score file in a scratch directory.
struct Ending {
    // The script's keys, then time enough for the beeps and waits they bring.
    explicit Ending(const std::string& script, double score = 0) : bench(script + "wait 100\n")
    {
        // The scratch directory holds no score file yet, so a test that wants one there has to
        // write it before the game ends.
        g().scoreFilePath = dir / "TALLYBOT.SCO";
        g().score = score;
        // 0 on 7 makes the corner's attribute differ from the rest of the screen. The four letters
        // show how much of the corner a slot address covers: "T1 " leaves the D, "T10 " leaves
        // nothing.
        bench.con.setColour(0, 7);
        bench.con.moveCursor(1, 1);
        bench.con.printText("ABCD");
        bench.con.setColour(15, 0);
    }
    GameState& g() { return bench.g; }

    // gameOver; the exit when the program ended inside it.
    std::optional<ProgramExit> runGameOver()
    {
        // Only ProgramExit is caught, so any other exception fails the test. An empty result means
        // that gameOver returned to its caller, as it does when a new game is asked for.
        try {
            gameOver(bench.g, bench.con, bench.spk);
        } catch (const ProgramExit& exit) {
            return exit;
        }
        return std::nullopt;
    }

    // Counts only the tones at the beep's own pitch, so any other sound made at the end of a game
    // leaves the number alone.
    int beeps() const
    {
        int n = 0;
        for (const auto& e : bench.sounds.tones())
            n += e.hz == Speaker::BeepHz;
        return n;
    }

    // Declared before bench, so it is destroyed after it: the directory is still there for as long
    // as the bench lives.
    ScratchDir dir;
    PlayBench bench;
};

// Fills the table from place 1 in the order given, without sorting, so callers pass scores from
// high to low and no more than the table holds. {1000, 500} gives old1 and old2; the places after
// them stay as a default table has them.
ScoreTable tableOf(const std::vector<double>& scores)
{
    ScoreTable t;
    for (std::size_t i = 0; i < scores.size(); ++i)
        t.entries[i] = {scores[i], "old" + std::to_string(i + 1), "06-30-1995  12:00:00"};
    return t;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(GameOver, AScoreOfZeroAsksNoNameAndStillSaves)
{
    // No flush before the menu: a P typed during the death sequence answers it.
    Ending e("key p\n", 0);
    ASSERT_EQ(e.runGameOver(), std::nullopt);
    EXPECT_TRUE(e.g().newGameRequested);
    EXPECT_EQ(e.g().allTime, ScoreTable{});
    EXPECT_EQ(e.g().thisRun, ScoreTable{});
    EXPECT_EQ(e.bench.text(1, 1, 4), "ABCD"); // no slot address in the corner
    EXPECT_EQ(e.bench.text(2, 1, 78), GameOverLine);
    EXPECT_EQ(e.bench.attr(2, 1), 0x70);
    EXPECT_EQ(e.bench.text(3, 1, 1), " ");
    // The file is written even though neither table took an entry, and it holds just what an empty
    // table gives.
    EXPECT_EQ(readWhole(e.g().scoreFilePath), scoreFileText(ScoreTable{}));
}

// The corner names the all-time table (T) whenever that table takes the score, and this run's (U)
// only when it does not. With 450 against 1000, 500, 400 and against 300, the places are 3 and 1,
// and the corner shows T3.
TEST(GameOver, TheNameIsAskedOnceUnderTheAddressOfTheFirstTableThatTakesIt)
{
    // Ten entries fill the table, so a score below 5000 finds no place in it.
    const std::vector<double> fullOf5000(10, 5000);
    struct Case {
        const char* what;
        std::vector<double> allTime, thisRun;
        double score;
        std::string corner; // columns 1 to 4 of row 1 during the entry
        int allTimePlace, thisRunPlace; // 0: not entered
    } cases[] = {
        {"both tables empty", {}, {}, 1500, "T1 D", 1, 1},
        {"both tables, different places", {1000, 500, 400}, {300}, 450, "T3 D", 3, 1},
        {"an equal score goes below", {450, 450}, {450}, 450, "T3 D", 3, 2},
        {"place 10 takes four characters", {9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 5, "T10 ", 10, 1},
        {"only this run's table", fullOf5000, {3000}, 2000, "U2 D", 0, 2},
        {"only this run's table, place 10", fullOf5000, {9, 9, 9, 9, 9, 9, 9, 9, 9, 1}, 5, "U10 ", 0, 10},
    };
    for (const auto& c : cases) {
        // Keys typed before the entry are dropped; the entry's screen is dumped.
        Ending e("type early\nwait 1\nscreen\nattrs\ntype Alice\nkey enter\nkey p\n", c.score);
        e.g().allTime = tableOf(c.allTime);
        e.g().thisRun = tableOf(c.thisRun);
        ASSERT_EQ(e.runGameOver(), std::nullopt) << c.what;
        EXPECT_TRUE(e.g().newGameRequested) << c.what;
        EXPECT_EQ(e.g().playerName, "Alice") << c.what;

        // The script asks for screen and then attrs, so dump 0 holds the characters and dump 1 the
        // colours of the same moment, before the name is typed.
        const auto dumps = e.bench.dumps();
        ASSERT_EQ(dumps.size(), 2u) << c.what;
        const auto& screen = dumps[0].lines;
        const auto& attrs = dumps[1].lines;
        EXPECT_EQ(screen[0].substr(0, 4), c.corner) << c.what;
        EXPECT_EQ(screen[1].substr(0, Prompt.size()), Prompt) << c.what;
        EXPECT_EQ(attrs[1].substr(0, 2), "F0") << c.what; // 0 on 15
        EXPECT_EQ(screen[2], "\"" + std::string(79, ' ')) << c.what;
        // A row of attributes has two hex digits for each column, so 77 columns take 154
        // characters.
        EXPECT_EQ(attrs[2].substr(0, 2 * 77), repeat("0F", 77)) << c.what; // 15 on 0

        const ScoreEntry made{c.score, "Alice", "01-01-2000  00:00:01"};
        // The three arrays run side by side: index 0 is the all-time table, index 1 this run's.
        const ScoreTable* tables[] = {&e.g().allTime, &e.g().thisRun};
        const std::vector<double>* before[] = {&c.allTime, &c.thisRun};
        const int places[] = {c.allTimePlace, c.thisRunPlace};
        for (int t = 0; t < 2; ++t) {
            if (places[t] == 0) {
                EXPECT_EQ(*tables[t], tableOf(*before[t])) << c.what;
                continue;
            }
            // Checked on its own first, because the expected table below is built with
            // insertEntry, the program's own routine, and could share a mistake with it.
            EXPECT_EQ(tables[t]->entries[places[t] - 1], made) << c.what << ", table " << t;
            // Everything from that place on moved one down.
            ScoreTable expected = tableOf(*before[t]);
            insertEntry(expected, places[t], made);
            EXPECT_EQ(*tables[t], expected) << c.what << ", table " << t;
        }
        EXPECT_EQ(readScoreFile(disk, e.g().scoreFilePath).table, e.g().allTime) << c.what;
    }
}

namespace {

// Script lines that type text in bursts the PC's keyboard buffer can hold
// (15 keys), a tenth of a second apart.
std::string typeInBursts(const std::string& text)
{
    // The last burst may be shorter: 85 characters make five bursts of 15 and one of 10. The pause
    // after each lets the game empty the buffer before more keys come. The text must hold no line
    // break, which would end the script line early.
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 15)
        lines += "type " + text.substr(at, 15) + "\nwait 0.1\n";
    return lines;
}

} // namespace

// Two limits apply apart. The name keeps 26 characters, and keys beyond that are still echoed
// without a beep, as the 30 typed ones show. The echo has columns 2 to 80 after the opening quote,
// so of 85 keys the last 6 beep.
TEST(NameEntry, EveryPrintableKeyCountsAndTheEchoStaysOnRowThree)
{
    const std::string long85(85, 'n');
    struct Case {
        const char* what;
        std::string keys;
        std::string name;
        int beeps;
    } cases[] = {
        {"Enter alone", "key enter\n", "", 0},
        {"blanks, commas and quotes", "type  Smith, \"J\" \nkey enter\n", " Smith, \"J\" ", 0},
        {"30 characters keep 26", typeInBursts("abcdefghijklmnopqrstuvwxyz1234") + "key enter\n",
         "abcdefghijklmnopqrstuvwxyz", 0},
        {"backspace deletes the last", "type Alix\nkey backspace\ntype ce\nkey enter\n", "Alice", 0},
        {"backspace on nothing", "key backspace backspace\ntype Al\nkey enter\n", "Al", 0},
        {"extended and control keys are ignored", "type A\nkey left f1 del tab esc byte:1 byte:127\ntype B\nkey enter\n",
         "AB", 0},
        {"CP437 characters", "type caf\xC3\xA9\nkey byte:128 byte:255\nkey enter\n", "caf\x82\x80\xFF", 0},
        {"nothing past column 80", typeInBursts(long85) + "key enter\n", std::string(26, 'n'), 85 - 79},
    };
    for (const auto& c : cases) {
        // The wait puts the keys after the point where earlier typing is dropped. A score of 100
        // takes place 1 in the empty tables, which is why the name is looked for in entries[0].
        Ending e("wait 1\n" + c.keys + "key p\n", 100);
        ASSERT_EQ(e.runGameOver(), std::nullopt) << c.what;
        EXPECT_EQ(e.g().playerName, c.name) << c.what;
        EXPECT_EQ(e.g().allTime.entries[0].name, c.name) << c.what;
        EXPECT_EQ(e.beeps(), c.beeps) << c.what;
    }
}

// The quote and 79 x's fill the row, so the z has no room and beeps. Two backspaces then take off
// two x's, not the refused z, and "ab" lands in columns 79 and 80.
TEST(NameEntry, TheEchoFillsRowThreeToColumn80AndBackspaceClearsIt)
{
    Ending e("wait 1\n" + typeInBursts(std::string(79, 'x') + "z") +
                 "wait 1\nscreen\nkey backspace backspace\ntype ab\nwait 1\nscreen\nkey enter p\n",
             100);
    ASSERT_EQ(e.runGameOver(), std::nullopt);
    const auto dumps = e.bench.dumps();
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].lines[2], "\"" + std::string(79, 'x'));
    // Row 4 as dumped with the echo at its fullest is compared with row 4 after the game over: a
    // character in column 80 must not run on into the next row.
    EXPECT_EQ(dumps[0].lines[3], e.bench.text(4)) << "row 4 untouched";
    EXPECT_EQ(dumps[1].lines[2], "\"" + std::string(77, 'x') + "ab");
    EXPECT_EQ(e.beeps(), 1);
}

// A score of 0 skips the name entry, so the first key already answers the menu. In the third case
// x, up, enter and space each beep once; in the last, H opens the listing and P is answered there.
TEST(GameOverMenu, PQAndHInEitherCaseOtherKeysBeep)
{
    struct Case {
        const char* keys;
        bool newGame;
        int beeps;
    } cases[] = {
        {"key p\n", true, 0},
        {"key P\n", true, 0},
        {"key x up enter space\nkey p\n", true, 4},
        {"key H\nkey P\n", true, 0},
    };
    for (const auto& c : cases) {
        Ending e(c.keys, 0);
        ASSERT_EQ(e.runGameOver(), std::nullopt) << c.keys;
        EXPECT_EQ(e.g().newGameRequested, c.newGame) << c.keys;
        EXPECT_EQ(e.beeps(), c.beeps) << c.keys;
    }
}

// Calls the listing directly, with tables set by hand. Entry n of this run stands on row 1 + n and
// of the all-time table on row 13 + n, so entries[2] belongs on row 16 and entries[9] on row 23.
TEST(Listing, ShowsBothTablesInTheirColoursAndColumns)
{
    // Other keys, H among them, are dropped silently; P starts a new game.
    Ending e("key x h up\nkey p\n");
    e.g().thisRun.entries[0] = {1230, "Alice", "01-01-2000  00:01:02"};
    e.g().thisRun.entries[1] = {10, "", "01-01-2000  00:03:04"};
    e.g().allTime.entries[0] = {98765432, "Smith, John", "12-31-1999  23:59:59"};
    e.g().allTime.entries[2] = {-5, "negative", "not shown"};
    // A name longer than the game makes, from a file written elsewhere.
    e.g().allTime.entries[9] = {5, std::string(40, 'L'), "01-02-2003  04:05:06" + std::string(20, 's')};
    showHighScores(e.g(), e.bench.con);
    EXPECT_TRUE(e.g().newGameRequested);
    EXPECT_EQ(e.beeps(), 0);

    const auto row = [&](int r) { return e.bench.text(r); };
    // The text must not be longer than 80 characters, or the unsigned subtraction wraps round.
    const auto pad = [](std::string s) { return s + std::string(80 - s.size(), ' '); };
    EXPECT_EQ(row(1), pad("High scores for current run of TALLYBOT:"));
    EXPECT_EQ(row(2), pad("   1.        1230       Alice                      01-01-2000  00:01:02"));
    EXPECT_EQ(row(3), pad("   2.          10                                  01-01-2000  00:03:04"));
    for (int r = 4; r <= 12; ++r)
        EXPECT_EQ(row(r), pad("")) << "row " << r;
    EXPECT_EQ(row(13), pad("All-Time Best TALLYBOTS:"));
    EXPECT_EQ(row(14), pad("   1.    98765432       Smith, John                12-31-1999  23:59:59"));
    EXPECT_EQ(row(16), pad("")) << "a score below 1 shows no entry";
    // The name is cut to its 26 columns, so the stamp still starts in column 52. From there 29
    // columns are left: the 20 of the date and time and 9 of the 20 s's.
    EXPECT_EQ(row(23), "  10.           5       " + std::string(26, 'L') + " 01-02-2003  04:05:06" + std::string(9, 's'));
    EXPECT_EQ(row(24), pad("<P>lay again or <Q>uit? "));

    struct Colour {
        int row;
        std::uint8_t attr;
    } colours[] = {{1, 0x0B}, {2, 0x03}, {3, 0x03}, {13, 0x0A}, {14, 0x02}, {23, 0x02}, {24, 0x0E}};
    for (const auto& c : colours)
        EXPECT_EQ(e.bench.attr(c.row, 1), c.attr) << "row " << c.row;
    // Nothing is printed on row 25, so it still has the colour of the clearing.
    EXPECT_EQ(e.bench.attr(25, 1), 0x0F) << "the screen is cleared in 15 on 0";
}

// Q is tried in both cases at the menu and once from the listing, which must lead to the same
// farewell.
TEST(Farewell, QSaysGoodbyeSavesWaitsAndHandsOverToTheMenu)
{
    for (const char* keys : {"key q\n", "key Q\n", "key h\nkey q\n"}) {
        Ending e(std::string("wait 3\n") + keys, 0);
        e.g().allTime = tableOf({700});
        const auto exit = e.runGameOver();
        ASSERT_TRUE(exit) << keys;
        EXPECT_EQ(exit->status, 0);
        const auto dumps = e.bench.dumps();
        ASSERT_EQ(dumps.size(), 1u) << keys;
        EXPECT_EQ(dumps[0].kind, "run");
        // rfind from position 0 can only match at the very start, so this tests for a prefix.
        EXPECT_EQ(dumps[0].header.rfind("@run BACKMENU ", 0), 0u) << dumps[0].header;
        // 2.5 s on the clock, which counts in timer ticks.
        EXPECT_GT(dumps[0].time, quantiseClock(3) + 2.5) << keys;
        // The wait may start from a tick a little before 3 s and end on a later one; the 0.1 s
        // leaves room for more than one tick of the PC's timer.
        EXPECT_LT(dumps[0].time, 3 + 2.5 + 0.1) << keys;
        EXPECT_EQ(e.bench.text(1), std::string(80, ' '));
        EXPECT_EQ(e.bench.text(2, 1, 30), "So long... 'Tally' you later! ");
        EXPECT_EQ(e.bench.attr(2, 1) & 0x0F, 15);
        EXPECT_FALSE(e.g().newGameRequested);
    }
}

// Calls the farewell without gameOver before it, so the file can only come from the farewell's own
// save.
TEST(Farewell, SavesTheTableOnItsWayOut)
{
    Ending e("");
    e.g().allTime = tableOf({700, 600});
    ASSERT_FALSE(fs::exists(e.g().scoreFilePath));
    EXPECT_THROW(quitToLauncher(e.g(), e.bench.con), ProgramExit);
    EXPECT_EQ(readWhole(e.g().scoreFilePath), scoreFileText(tableOf({700, 600})));
}

// In memory 1500 beats 1000 and 500, but the file has gained a 2000 by the time it is saved. The
// save has to merge the two, so Alice ends up second, and the listing, the file and the table in
// memory all agree.
TEST(ListingAfterSave, ShowsTheEntriesAnotherRunSavedDuringThisGame)
{
    Ending e("wait 1\ntype Alice\nkey enter\nkey h\nkey p\n", 1500);
    const std::string path = e.g().scoreFilePath;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path, std::ios::binary) << scoreFileText(tableOf({1000, 500}));
    loadScoreFile(e.g(), e.bench.con);

    // While this game goes on, another run of the game saves a better score.
    ScoreTable other = tableOf({1000, 500});
    insertEntry(other, 1, {2000, "Other", "01-01-2000  00:00:00"});
    ASSERT_EQ(replaceFile(path, scoreFileText(other)), "");

    ASSERT_EQ(e.runGameOver(), std::nullopt);
    // The first 50 columns end with the name, which leaves the stamps out of the comparison.
    const auto row = [&](int r) { return e.bench.text(r).substr(0, 50); };
    EXPECT_EQ(row(14), "   1.        2000       Other                     ");
    EXPECT_EQ(row(15), "   2.        1500       Alice                     ");
    EXPECT_EQ(row(16), "   3.        1000       old1                      ");
    EXPECT_EQ(row(17), "   4.         500       old2                      ");
    EXPECT_EQ(readScoreFile(disk, path).table, e.g().allTime);

    // The next game's Hi Score is the best of the file as it now is.
    ASSERT_TRUE(e.g().newGameRequested);
    e.bench.newGame();
    EXPECT_NE(e.bench.text(3).find("Hi Score:  2000 "), std::string::npos) << e.bench.text(3);
}
