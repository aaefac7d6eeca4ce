/*
 * Plays the game one tick or one step at a time with scripted keys, then checks the game state,
 * the screen and the tones that came of it. Game starts a fresh game with the monsters parked and
 * no sounds noted; a test sets the cell, level, power or clock it needs, runs a tick or calls the
 * player-cell or bonus step directly, and reads the result from g, text(), attr() and sounds. The
 * sounds gather from call to call, so a test whose setup makes tones clears them before the part
 * it measures. The last test runs the whole program headless and reads its dumps instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/PlayerCell.h"
#include "game/Tick.h"
#include "game/board/Geometry.h"
#include "pc/Keys.h"
#include "support/GameScript.h"
#include "support/PlayBench.h"

using namespace tallybot;
using namespace tallybot::testing;

namespace {

// In seconds, like on and off of a sound element. Expected lengths are counted in these ticks: the
// 7 ticks of a bump come to about 0.385 s.
constexpr double ClockTick = 1 / 18.2;
// A board cell is four columns wide on the screen, and the player fills all four with the block
// character.
const std::string PlayerBlock(4, '\xDB');

// A game on level 1 with the monsters off the board, keys from the script.
struct Game : PlayBench {
    // The default script holds no key, just a long wait, so a tick run under it finds no input.
    explicit Game(const std::string& keys = "wait 100000\n", DisplayKind kind = DisplayKind::Palette)
        : PlayBench(keys, kind)
    {
        // The order counts: the monsters are parked on the board that newGame has set up, and the
        // sounds are cleared last, so that a test hears nothing of the setup.
        newGame();
        parkMonsters();
        sounds.clear();
    }
    // Reads the four columns of one cell. Screen rows and columns count from 1: cell (10,12) lies
    // on row 16, columns 41 to 44, and the next cell to the left begins at column 37.
    std::string playerCellText(int x, int y) const
    {
        const ScreenPos p = cellToScreen(x, y);
        return text(p.row, p.column, p.column + 3);
    }
};

// Checks the whole length of a tone, the sounding part plus the silence after it. How the length
// is divided between the two is left open.
void expectTone(const SoundElement& e, double hz, double clockTicks)
{
    EXPECT_NEAR(e.hz, hz, 1e-9);
    EXPECT_NEAR(e.on + e.off, clockTicks * ClockTick, 1e-6);
}

} // namespace

// One fresh game per key, so no key, tone or eaten dot carries over from one case to the next.
TEST(Keys, EveryDirectionKeyMovesOneCellAndOthersBeep)
{
    struct Case {
        std::string key;
        int dx, dy;
        std::int16_t axis;
    };
    // An extended key acts as a digit when its second byte is that digit's character code: 52 is
    // '4', 56 is '8', 54 is '6', 50 is '2' and 53 is '5'. Both 2 and 5 move down.
    const std::vector<Case> cases{
        {extendedKey(ScanCode::Left), -1, 0, 0}, {"4", -1, 0, 0}, {extendedKey(52), -1, 0, 0},
        {extendedKey(ScanCode::Up), 0, -1, 1},   {"8", 0, -1, 1}, {extendedKey(56), 0, -1, 1},
        {extendedKey(ScanCode::Right), 1, 0, 0}, {"6", 1, 0, 0},  {extendedKey(54), 1, 0, 0},
        {extendedKey(ScanCode::Down), 0, 1, 1},  {"2", 0, 1, 1},  {"5", 0, 1, 1},
        {extendedKey(50), 0, 1, 1},              {extendedKey(53), 0, 1, 1},
        // Not directions: the beep, and the player stays.
        {"x", 0, 0, 1}, {"7", 0, 0, 1}, {"\r", 0, 0, 1}, {extendedKey(ScanCode::Home), 0, 0, 1},
        {extendedKey(ScanCode::F1), 0, 0, 1},
    };
    for (const auto& c : cases) {
        // The script names its keys in text. A two-byte key is written by its second byte, as
        // ext:52 for extendedKey(52), and Enter needs a name because a raw carriage return cannot
        // stand for itself in a script line.
        std::string keyName;
        if (c.key.size() == 2)
            keyName = "ext:" + std::to_string(static_cast<unsigned char>(c.key[1]));
        else if (c.key == "\r")
            keyName = "enter";
        else
            keyName = c.key;
        Game game("key " + keyName + "\nwait 100000\n");
        SCOPED_TRACE(keyName);
        // (5,4) is open on all four sides.
        game.placePlayer(5, 4);
        // Starting from 1 makes two things visible: a left or right key has to turn the axis to 0,
        // and a refused key has to leave it alone.
        game.g.axis = 1;
        // placePlayer visits the cell as a move would and may sound the eating tone, which must
        // not be counted with the tone of the key.
        game.sounds.clear();
        runTick(game.g, game.con, game.spk);
        EXPECT_EQ(game.g.playerX, 5 + c.dx);
        EXPECT_EQ(game.g.playerY, 4 + c.dy);
        EXPECT_EQ(game.g.axis, c.axis);
        const bool moved = c.dx != 0 || c.dy != 0;
        const auto tones = game.sounds.tones();
        ASSERT_EQ(tones.size(), 1u);
        if (moved)
            expectTone(tones[0], 37, 1); // the dot on the new cell
        else
            EXPECT_GT(tones[0].hz, 0); // the beep
        EXPECT_EQ(game.g.noticeState, 2); // any key erases the notice
    }
}

// x is no direction, so the player stays on the starting cell (10,16), yet the key takes
// noticeState from 1, notice shown, to 2, notice erased.
TEST(Keys, TheFirstKeyErasesTheNoticeEvenWhenRefused)
{
    Game game("key x\nwait 100000\n");
    ASSERT_EQ(game.g.noticeState, 1);
    ASSERT_NE(game.text(2, 20, 57), std::string(38, ' '));
    EXPECT_EQ(game.tick(), "");
    EXPECT_EQ(game.g.noticeState, 2);
    EXPECT_EQ(game.text(2, 1, 78), std::string(78, ' '));
    // Erased in black on the bright background.
    EXPECT_EQ(game.attr(2, 1), TextScreen::attributeFor(0, 15));
    // The bright background reaches to column 70. Column 71 already has background 7, although the
    // text is blank through column 78.
    EXPECT_EQ(game.attr(2, 70), TextScreen::attributeFor(0, 15));
    EXPECT_EQ(game.attr(2, 71), TextScreen::attributeFor(0, 7));
    EXPECT_EQ(game.g.playerX, 10);
    EXPECT_EQ(game.g.playerY, 16);
}

// A refused move still turns the axis and its indicator to the direction that was tried; the
// position stays, and the bump is the one sound.
TEST(Keys, BumpsAgainstWallBorderAndGate)
{
    struct Case {
        int x, y;
        std::string key;
        std::string indicator;
    };
    const std::vector<Case> cases{
        {10, 16, "up", "!"},   // wall above the start
        {10, 16, "down", "!"}, // wall below it
        {1, 1, "left", "-"},   // the border
        {1, 1, "up", "!"},
        {10, 8, "down", "!"},  // the pen gate
        {1, 10, "up", "!"},    // tunnel arm, walls above and below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + c.key);
        Game game("key " + c.key + "\nwait 100000\n");
        game.placePlayer(c.x, c.y);
        // The axis starts opposite to the expected one, since "-" stands for 0 and "!" for 1.
        // Otherwise an indicator that never changed could match by chance.
        game.g.axis = c.indicator == "-" ? 1 : 0;
        game.sounds.clear();
        const double before = game.con.clockSeconds();
        EXPECT_EQ(game.tick(), "");
        EXPECT_EQ(game.g.playerX, c.x);
        EXPECT_EQ(game.g.playerY, c.y);
        const auto tones = game.sounds.tones();
        ASSERT_EQ(tones.size(), 1u);
        expectTone(tones[0], 40, 7);
        // The bump is played out before the tick goes on.
        EXPECT_GE(game.con.clockSeconds() - before, 7 * ClockTick - 1e-9);
        EXPECT_EQ(game.text(1, 80, 80), c.indicator);
        EXPECT_EQ(game.playerCellText(c.x, c.y), PlayerBlock);
    }
}

// Row 10 is joined at its ends: left from column 1 arrives at 19, and right from 19 arrives at 1.
// The address letter counts the columns, A for 1 and S for 19.
TEST(Keys, TheTunnelCarriesThePlayerBothWays)
{
    struct Case {
        int fromX;
        std::string key;
        int toX;
        std::string address;
    };
    for (const auto& c : {Case{1, "left", 19, "S10 "}, Case{19, "right", 1, "A10 "}}) {
        Game game("key " + c.key + "\nwait 100000\n");
        game.placePlayer(c.fromX, 10);
        EXPECT_EQ(game.tick(), "");
        EXPECT_EQ(game.g.playerX, c.toX) << c.key;
        EXPECT_EQ(game.g.playerY, 10);
        EXPECT_EQ(game.playerCellText(c.toX, 10), PlayerBlock);
        EXPECT_EQ(game.playerCellText(c.fromX, 10), "    ");
        EXPECT_EQ(game.text(1, 1, 4), c.address);
        EXPECT_TRUE(game.sounds.tones().empty()); // no bump
    }
}

TEST(Keys, SpaceTogglesTheIndicatorWithoutMovingOrMonsterSteps)
{
    // The second space comes half a second after the first, so the first tick meets just one of
    // them.
    Game game("key space\nwait 0.5\nkey space\nwait 100000\n");
    // One monster in the corridor where it would step if the monsters moved.
    game.g.monsters[1] = Monster{5, 8, 8, 10};
    // A monster placed by hand needs both records, its position in monsters and its number in
    // occupancy at the same cell; they have to agree.
    game.g.occupancy.at(5, 8) = 1;
    game.sounds.clear();

    // The space pass is followed by a fresh pass without a key, which does move
    // the monsters; compare with the same tick run without any key.
    runTick(game.g, game.con, game.spk);
    EXPECT_EQ(game.g.axis, 1);
    EXPECT_EQ(game.text(1, 80, 80), "!");
    EXPECT_EQ(game.g.playerX, 10);
    EXPECT_EQ(game.g.playerY, 16);
    EXPECT_TRUE(game.sounds.tones().empty());
    EXPECT_EQ(game.g.noticeState, 2);

    // The yardstick is the same board and monster with no key waiting. If the space tick moves the
    // monsters exactly once, both games end with the same monster position, the same lastMonster
    // and the same next random number.
    Game quiet;
    quiet.g.monsters[1] = Monster{5, 8, 8, 10};
    quiet.g.occupancy.at(5, 8) = 1;
    runTick(quiet.g, quiet.con, quiet.spk);
    EXPECT_EQ(game.g.monsters[1].x, quiet.g.monsters[1].x);
    EXPECT_EQ(game.g.monsters[1].y, quiet.g.monsters[1].y);
    EXPECT_EQ(game.g.lastMonster, quiet.g.lastMonster);
    EXPECT_EQ(game.con.random(), quiet.con.random()); // the same draws were made

    // Waiting 0.6 s gets past the script's 0.5 s, so the second space is ready and this tick turns
    // the axis from 1 back to 0.
    game.con.waitSeconds(0.6);
    runTick(game.g, game.con, game.spk);
    EXPECT_EQ(game.g.axis, 0);
    EXPECT_EQ(game.text(1, 80, 80), "-");
}

// Both arrows are waiting when the tick reads the keyboard. It takes the left one, and the two
// later ticks show that the right one did not stay behind for them.
TEST(Keys, OnlyTheFirstOfTwoWaitingKeysActs)
{
    Game game("key left right\nwait 100000\n");
    EXPECT_EQ(game.tick(), "");
    EXPECT_EQ(game.g.playerX, 9);
    EXPECT_EQ(game.tick(), "");
    EXPECT_EQ(game.tick(), "");
    EXPECT_EQ(game.g.playerX, 9); // the right arrow was dropped, not kept
    // The worth of one dot: standing on the cell for two more ticks earns nothing further.
    EXPECT_EQ(game.g.score, 10);
}

TEST(PlayerCell, EatingADotAsThePlayerSeesAndHearsIt)
{
    Game game("key left\nwait 100000\n");
    EXPECT_EQ(game.tick(), "");
    EXPECT_EQ(game.playerCellText(9, 16), PlayerBlock);
    EXPECT_EQ(game.playerCellText(10, 16), "    ");
    EXPECT_EQ(game.text(1, 1, 4), "I16 ");
    EXPECT_EQ(game.text(1, 80, 80), "-");
    EXPECT_EQ(game.text(3, 1, 14), "   Score:  10 ");
    EXPECT_EQ(game.g.dotsLeft, 157);
    EXPECT_EQ(game.g.board.at(9, 16), CellCode::Empty);
    const auto tones = game.sounds.tones();
    ASSERT_EQ(tones.size(), 1u);
    expectTone(tones[0], 37, 1);
}

// placePlayer and a real move both write the address, so each can be used to check it.
TEST(PlayerCell, AddressesAreFollowedByOneBlank)
{
    Game game("key up\nwait 100000\n");
    game.placePlayer(1, 1);
    EXPECT_EQ(game.text(1, 1, 4), "A1  ");
    game.placePlayer(19, 20);
    EXPECT_EQ(game.text(1, 1, 4), "S20 ");
    game.placePlayer(5, 10);
    EXPECT_EQ(game.text(1, 1, 4), "E10 ");
    // Going from row 10 to row 9 makes the address one character shorter. The blanks have to cover
    // the 0 left over from "E10 ".
    EXPECT_EQ(game.tick(), ""); // up to (5,9)
    EXPECT_EQ(game.text(1, 1, 4), "E9  ");
    EXPECT_EQ(game.text(1, 5, 78), std::string(74, ' '));
}

// Calls the cell step directly for a pellet, with level and fullPower set by hand, and checks
// everything a pellet changes.
TEST(PlayerCell, PelletPowerByLevelAndAfterAnIntermission)
{
    struct Case {
        std::int16_t level;
        bool fullPower;
        std::int16_t power;
        std::string look;
    };
    // Full power is 64; otherwise it is 64 less twice the level and never below 0, so level 24
    // gives 64 - 48 = 16. The look belongs to the power reached: 16 already shows 7777 and 2 shows
    // 1111, as in the countdown of MonsterLookInTheLastTicksOfPowerMode, while 0 leaves the
    // colours 4536.
    const std::vector<Case> cases{
        {1, false, 62, "1111"}, {2, false, 60, "1111"}, {3, true, 64, "1111"}, {4, false, 56, "1111"},
        {24, false, 16, "7777"}, {31, false, 2, "1111"}, {32, false, 0, "4536"}, {40, false, 0, "4536"},
        {32, true, 64, "1111"}, {1, true, 64, "1111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.fullPower ? " full" : ""));
        Game game;
        game.g.level = c.level;
        game.g.fullPower = c.fullPower;
        // A value other than 100, so that the reset to 100 shows. When the pellet gives no power
        // the 800 has to survive.
        game.g.monsterValue = 800;
        game.g.score = 1000;
        game.g.playerX = 1; // onto the pellet at (1,15) from (1,14)
        game.g.playerY = 15;
        game.g.prevX = 1;
        game.g.prevY = 14;
        // The direct call leaves out the rest of a tick, so power is read just as the visit set
        // it.
        visitPlayerCell(game.g, game.con, game.spk);
        EXPECT_EQ(game.g.power, c.power);
        EXPECT_EQ(game.g.monsterColours, c.look);
        EXPECT_EQ(game.g.monsterValue, c.power > 0 ? 100 : 800);
        EXPECT_EQ(game.g.score, 1050);
        // Pellets are not in this count: it stays at 158, while a single dot brings it to 157 in
        // EatingADotAsThePlayerSeesAndHearsIt.
        EXPECT_EQ(game.g.dotsLeft, 158);
        EXPECT_EQ(game.g.board.at(1, 15), CellCode::Empty);
        const auto tones = game.sounds.tones();
        // A pellet without power is still eaten and scored, but it makes just the short tone of a
        // dot.
        if (c.power > 0) {
            ASSERT_EQ(tones.size(), 2u);
            expectTone(tones[0], 400, 8);
            expectTone(tones[1], 37, 1);
        } else {
            ASSERT_EQ(tones.size(), 1u);
            expectTone(tones[0], 37, 1);
        }
    }
}

TEST(PlayerCell, MonsterLookInTheLastTicksOfPowerMode)
{
    // Colour display: blue and white by turns every two ticks; mono: white, blinking.
    for (const bool mono : {false, true}) {
        Game game("wait 100000\n", mono ? DisplayKind::Monochrome : DisplayKind::Palette);
        std::string colour, blink;
        // The power is set by hand for each visit, so the strings run from power 18 on the left to
        // power 1 on the right.
        for (std::int16_t power = 18; power >= 1; --power) {
            game.g.power = power;
            visitPlayerCell(game.g, game.con, game.spk);
            colour += game.g.monsterColours[0];
            blink += game.g.blink ? 'b' : '.';
        }
        if (mono) {
            EXPECT_EQ(colour, "117777777777777777");
            EXPECT_EQ(blink, "..bbbbbbbbbbbbbbbb");
        } else {
            // Read from the left: 18 and 17 blue, 16 white, 15 and 14 blue, 13 and 12 white, and
            // so on in pairs down to 1, which is white. On the mono display white and blinking
            // both begin at 16 and stay.
            EXPECT_EQ(colour, "117117711771177117");
            EXPECT_EQ(blink, "..................");
        }
    }
}

// The life is given when one meal takes the score from below 10000 to 10000 or more. A score that
// starts at 10000 or above gets none.
TEST(PlayerCell, TheExtraLifeComesOnceAtTenThousand)
{
    struct Case {
        double score;
        int x, y; // the cell eaten: a dot, a pellet or the bonus figure
        std::int16_t code;
        std::int16_t lives;
    };
    const std::vector<Case> cases{
        {9990, 9, 16, 10, 4},    // exactly 10000
        {9980, 9, 16, 10, 3},    // 9990: not yet
        {10000, 9, 16, 10, 3},   // already there: never a second one
        {12000, 9, 16, 10, 3},
        {9960, 1, 15, 50, 4},    // a pellet crosses it
        {9950, 10, 12, 100, 4},  // the bonus figure crosses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.score) + " + " + std::to_string(c.code));
        Game game;
        game.g.score = c.score;
        // A cell's code is also its worth in points, which is why the same number is written to
        // the board here and added to the expected score below.
        game.g.board.at(c.x, c.y) = c.code;
        game.placePlayer(c.x, c.y);
        EXPECT_EQ(game.g.lives, c.lives);
        EXPECT_EQ(game.g.score, c.score + c.code);
        EXPECT_EQ(game.text(2, 79, 80), c.lives == 4 ? "04" : "03");
        // The extra-life tune: middle c and the c above it, twice, in 32nds.
        int tuneNotes = 0;
        // Counts just the two pitches of the tune, two notes played twice making 4. The eating
        // tones at 37, 400 and 500 Hz lie well outside the tolerance.
        for (const auto& e : game.sounds.elements)
            if (std::abs(e.hz - 261.63) < 0.1 || std::abs(e.hz - 523.25) < 0.1)
                ++tuneNotes;
        EXPECT_EQ(tuneNotes, c.lives == 4 ? 4 : 0);
    }
}

TEST(BonusFigure, PostedAndTakenDownByTheLevelClock)
{
    Game game;
    game.g.level = 5;
    const double start = game.g.levelStartTime;
    struct Step {
        double elapsed;
        bool posted;
    };
    // The changes fall between .4 and .6 of a second, as they would if the elapsed time were
    // rounded to whole seconds with the figure up from 30 to 59 and from 90 to 119. The last two
    // steps find no third showing.
    const std::vector<Step> steps{{1, false},   {29.4, false}, {29.6, true},  {45, true},  {59.4, true},
                                  {59.6, false}, {89.4, false}, {89.6, true}, {119.4, true}, {119.6, false},
                                  {149.6, false}, {179.6, false}};
    for (const auto& s : steps) {
        game.con.waitUntilClockPasses(start + s.elapsed);
        updateBonusFigure(game.g, game.con);
        // The trace gives the clock as it really stands, which may be a little past the time asked
        // for.
        SCOPED_TRACE(game.con.clockSeconds() - start);
        EXPECT_EQ(game.g.bonusPosted, s.posted);
        EXPECT_EQ(game.g.board.at(10, 12), s.posted ? 500 : 0);
        EXPECT_EQ(game.text(16, 41, 44), s.posted ? " 500" : "    ");
        if (s.posted) {
            for (int c = 41; c <= 44; ++c)
                EXPECT_EQ(game.attr(16, c), TextScreen::attributeFor(4, 0));
        }
        // The figure is drawn in its own colour, so the attribute for later writing must be back
        // at (15, 0), on steps that change nothing as well.
        EXPECT_EQ(game.con.screen().attribute(), TextScreen::attributeFor(15, 0));
    }
}

// Level 99 gives 9900. Level 100 would give 10000, one digit more than the four columns of the
// cell, so the worth stops at 9999.
TEST(BonusFigure, WorthAHundredPerLevelUpTo9999)
{
    for (const auto& [level, shown] : std::vector<std::pair<std::int16_t, std::string>>{
             {1, " 100"}, {5, " 500"}, {99, "9900"}, {100, "9999"}, {250, "9999"}}) {
        Game game;
        game.g.level = level;
        game.con.waitUntilClockPasses(game.g.levelStartTime + 30);
        updateBonusFigure(game.g, game.con);
        EXPECT_EQ(game.text(16, 41, 44), shown) << level;
    }
}

TEST(BonusFigure, AnEatenFigureStaysEatenUntilTheNextWindow)
{
    Game game;
    game.g.level = 2;
    const double start = game.g.levelStartTime;
    game.con.waitUntilClockPasses(start + 30);
    updateBonusFigure(game.g, game.con);
    game.sounds.clear();
    game.placePlayer(10, 12);
    EXPECT_EQ(game.g.score, 200);
    const auto tones = game.sounds.tones();
    ASSERT_EQ(tones.size(), 1u);
    expectTone(tones[0], 500, 3);
    EXPECT_EQ(game.g.board.at(10, 12), 0);
    // The flag stays set after the figure is eaten. It marks the showing as used, so the updates
    // at 40, 50 and 58 seconds do not post a second figure.
    EXPECT_TRUE(game.g.bonusPosted);

    // The player leaves the cell, so what is found there from now on is the work of
    // updateBonusFigure alone.
    game.placePlayer(10, 8);
    // The first three times lie within the showing that began at 30 seconds. 61 lies after its
    // end, where the flag is cleared and the next showing becomes possible.
    for (const double t : {40.0, 50.0, 58.0, 61.0}) {
        game.con.waitUntilClockPasses(start + t);
        updateBonusFigure(game.g, game.con);
        EXPECT_EQ(game.g.board.at(10, 12), 0) << t;
    }
    EXPECT_FALSE(game.g.bonusPosted);
    game.con.waitUntilClockPasses(start + 90);
    updateBonusFigure(game.g, game.con);
    EXPECT_EQ(game.g.board.at(10, 12), 200);
}

// The opening moves of a game as a player sees and hears them.
TEST(Scenario, BumpBeepSpaceAndTwoSteps)
{
    // A sounds dump holds what has sounded since the one before it. The first takes up the sounds
    // of the start, so sounds[1] to sounds[5] belong to the five moves that follow.
    const HeadlessResult r = runHeadless(atGameStart("sounds\n"
                                                     "key up\nwait 0.6\nsounds\nscreen\n"
                                                     "key x\nwait 0.6\nsounds\n"
                                                     "key space\nwait 0.6\nsounds\nscreen\n"
                                                     "key left\nwait 0.6\nsounds\nscreen\n"
                                                     "key left left\nwait 0.6\nwait 0.6\nsounds\nscreen\nattrs\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<Sound>> sounds;
    // These point into r.dumps, so r has to stay alive and unchanged while they are used.
    std::vector<const Dump*> screens;
    for (const auto& d : r.dumps) {
        if (d.kind == "sounds")
            sounds.push_back(soundsOf(d));
        if (d.kind == "screen")
            screens.push_back(&d);
    }
    ASSERT_EQ(sounds.size(), 6u);
    // There is no screen dump after x, so the two lists do not run in step: screens[1] goes with
    // sounds[3], the space.
    ASSERT_EQ(screens.size(), 4u);
    const Dump* attrs = r.find("attrs");
    ASSERT_TRUE(attrs);

    // Up into the wall: the bump, the player stays, the indicator shows the axis.
    ASSERT_EQ(sounds[1].size(), 1u);
    EXPECT_NEAR(sounds[1][0].hz, 40, 1e-9);
    EXPECT_NEAR(sounds[1][0].on + sounds[1][0].off, 7 / 18.2, 1e-3);
    EXPECT_EQ(rowBytes(*screens[0], 1).substr(0, 4), "J16 ");
    // Positions in a row's bytes count from 0, where text() counts columns from 1: column 80 is at
    // 79, and the cell of J16 begins at 40.
    EXPECT_EQ(rowBytes(*screens[0], 1).substr(79, 1), "!");
    EXPECT_EQ(rowBytes(*screens[0], 20).substr(40, 4), PlayerBlock);
    EXPECT_EQ(rowBytes(*screens[0], 2).substr(0, 78), std::string(78, ' ')); // the notice is gone

    // x: the beep; space: silence and the indicator back to "-".
    ASSERT_EQ(sounds[2].size(), 1u);
    EXPECT_GT(sounds[2][0].hz, 0);
    EXPECT_TRUE(sounds[3].empty());
    EXPECT_EQ(rowBytes(*screens[1], 1).substr(79, 1), "-");
    EXPECT_EQ(rowBytes(*screens[1], 20).substr(40, 4), PlayerBlock);

    // Left onto the dot at I16: the eating tone, 10 points, the cell left blank.
    ASSERT_EQ(sounds[4].size(), 1u);
    EXPECT_NEAR(sounds[4][0].hz, 37, 1e-9);
    EXPECT_NEAR(sounds[4][0].on + sounds[4][0].off, 1 / 18.2, 1e-3);
    EXPECT_EQ(rowBytes(*screens[2], 1).substr(0, 4), "I16 ");
    EXPECT_EQ(rowBytes(*screens[2], 3).substr(0, 14), "   Score:  10 ");
    EXPECT_EQ(rowBytes(*screens[2], 20).substr(36, 8), PlayerBlock + "    ");

    // Two lefts at once: one step, to H16, and the second is dropped.
    EXPECT_EQ(sounds[5].size(), 1u);
    EXPECT_EQ(rowBytes(*screens[3], 1).substr(0, 4), "H16 ");
    EXPECT_EQ(rowBytes(*screens[3], 3).substr(0, 14), "   Score:  20 ");
    // Three cells from left to right: the player on H16, then I16 and J16, both eaten empty.
    EXPECT_EQ(rowBytes(*screens[3], 20).substr(32, 12), PlayerBlock + "        ");
    // 0xF0 is black on the bright background that the erased notice left behind; the later moves
    // have not touched it.
    for (int c = 1; c <= 70; ++c)
        EXPECT_EQ(attrAt(*attrs, 2, c), 0xF0) << c;
}
