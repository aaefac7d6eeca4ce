#include <gtest/gtest.h>

#include <initializer_list>

#include <cstdio>
#include <string>
#include <vector>

#include "game/Level.h"
#include "game/PlayerCell.h"
#include "game/Tick.h"
#include "game/board/Board.h"
#include "pc/Cp437.h"
#include "support/PlayBench.h"

using namespace tallybot;
using namespace tallybot::testing;

namespace {

// Every dot eaten but the one at (x, y).
void leaveOneDot(GameState& g, int x, int y)
{
    for (int row = 0; row < BoardHeight; ++row)
        for (int column = 0; column < BoardWidth; ++column)
            if (g.board.at(column, row) == CellCode::Dot && (column != x || row != y))
                g.board.at(column, row) = CellCode::Empty;
    g.dotsLeft = 1;
}

// A left arrow at clock 0 that eats the last dot, and dumps every 50 ms
// while the level is cleared.
std::string clearingScript(const std::string& extraAt, const std::string& tail = "wait 100000\n")
{
    std::string s = "key left\n";
    for (int i = 1; i <= 240; ++i) {
        s += "wait 0.05\npalette\n";
        if (std::to_string(i) == extraAt || (extraAt.empty() && (i == 10 || i == 24)))
            s += "screen\ncursor\n";
    }
    return s + tail;
}

// The successive values of palette entry 1 over the palette dumps.
std::vector<int> entryOneChanges(const std::vector<Dump>& dumps)
{
    std::vector<int> values;
    for (const auto& d : dumps) {
        if (d.kind != "palette")
            continue;
        int entry[16] = {};
        std::sscanf(d.lines.at(0).c_str(), "%d %d", &entry[0], &entry[1]);
        if (values.empty() || values.back() != entry[1])
            values.push_back(entry[1]);
    }
    return values;
}

// A screen dump row as CP437 bytes, one per column.
std::string screenRow(const Dump& screen, int row) { return utf8ToCp437(screen.lines.at(row - 1)); }

} // namespace

TEST(Level, StartLevelCountsSpeedsReloadsAndSendsHome)
{
    PlayBench b;
    struct Case {
        std::int16_t before;
        float speed;
    };
    for (const Case c : {Case{0, 1.0f}, Case{1, 1.25f}, Case{7, 2.75f}, Case{8, 3.0f}, Case{40, 3.0f}}) {
        b.g.level = c.before;
        b.g.board.at(1, 1) = CellCode::Empty; // eaten on the level before
        b.g.board.at(1, 2) = CellCode::Empty;
        b.g.board.at(10, 12) = 700;
        b.g.occupancy.at(5, 8) = 3;
        b.g.monsters[2] = Monster{-1, -1, 9, 10};
        b.g.monsters[3] = Monster{5, 8, 11, 10};
        b.g.bonusPosted = true;
        b.con.waitSeconds(1);
        startLevel(b.g, b.con);
        EXPECT_EQ(b.g.level, c.before + 1);
        EXPECT_FLOAT_EQ(b.g.speed, c.speed);
        EXPECT_EQ(b.g.dotsLeft, 158);
        EXPECT_EQ(b.g.board.at(1, 1), CellCode::Dot);
        EXPECT_EQ(b.g.board.at(1, 2), CellCode::Pellet);
        EXPECT_EQ(b.g.board.at(10, 12), CellCode::Empty);
        EXPECT_EQ(b.g.occupancy, OccupancyGrid{});
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(b.g.monsters[n].x, monsterHomes[n].x) << n;
            EXPECT_EQ(b.g.monsters[n].y, monsterHomes[n].y) << n;
            EXPECT_EQ(b.g.monsters[n].homeX, monsterHomes[n].x) << n;
            EXPECT_EQ(b.g.monsters[n].homeY, monsterHomes[n].y) << n;
        }
        EXPECT_FALSE(b.g.bonusPosted);
        EXPECT_DOUBLE_EQ(b.g.levelStartTime, b.con.clockSeconds());
    }
}

TEST(Level, ClearingPausesFlashesTheWallsAndStartsTheNextLevel)
{
    struct Case {
        DisplayKind display;
        double minSeconds, maxSeconds;
        std::vector<int> entryOne;
    };
    const std::vector<Case> cases{
        {DisplayKind::Palette, 3.9, 4.45, {1, 63, 1, 63, 1, 63, 1, 63, 1, 63, 1}},
        {DisplayKind::Colour, 2.45, 2.75, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display == DisplayKind::Palette ? "palette" : "colour");
        PlayBench b(clearingScript(""), c.display);
        b.newGame();
        leaveOneDot(b.g, 9, 16);
        // Cleared in power mode, with monster 2 eaten and monster 3 in the corridor.
        b.g.power = 30;
        b.g.monsterColours = "1111";
        b.g.monsters[2] = Monster{-1, -1, 9, 10};
        b.g.occupancy.at(9, 10) = 0;
        b.g.monsters[3] = Monster{5, 8, 11, 10};
        b.g.occupancy.at(11, 10) = 0;
        b.g.occupancy.at(5, 8) = 3;
        b.g.axis = 1;

        runTick(b.g, b.con, b.spk);
        const double took = b.con.clockSeconds();
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        EXPECT_EQ(entryOneChanges(b.dumps()), c.entryOne);

        // Half a second in: the board as the last dot left it; 1.2 s in: the
        // player and the monsters are gone from it.
        const auto dumps = b.dumps();
        std::vector<const Dump*> screens;
        for (const auto& d : dumps)
            if (d.kind == "screen")
                screens.push_back(&d);
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screenRow(*screens[0], 20).substr(36, 4), std::string(4, '\xDB'));
        EXPECT_EQ(screenRow(*screens[1], 20).substr(36, 4), "    ");
        EXPECT_EQ(screenRow(*screens[0], 12).substr(20, 4), " xx ");
        EXPECT_EQ(screenRow(*screens[1], 12).substr(20, 4), "    ");
        EXPECT_EQ(screenRow(*screens[0], 14).substr(32, 4), " xx "); // monster 1 at home
        EXPECT_EQ(screenRow(*screens[1], 14).substr(32, 4), "    ");

        // The next level, fresh: power mode over, everybody home, the player at J16.
        Board fresh;
        OccupancyGrid none;
        loadMaze(fresh, none);
        EXPECT_EQ(b.g.level, 2);
        EXPECT_EQ(b.g.dotsLeft, 158);
        EXPECT_EQ(b.g.board, fresh);
        EXPECT_EQ(b.g.power, 0);
        EXPECT_EQ(b.g.monsterColours, "4536");
        EXPECT_EQ(b.g.blink, 0);
        EXPECT_EQ(b.g.axis, 0);
        EXPECT_FALSE(b.g.fullPower);
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(b.g.monsters[n].x, monsterHomes[n].x) << n;
            EXPECT_EQ(b.g.monsters[n].y, monsterHomes[n].y) << n;
        }
        EXPECT_EQ(b.g.playerX, 10);
        EXPECT_EQ(b.g.playerY, 16);
        EXPECT_EQ(b.text(1, 1, 4), "J16 ");
        EXPECT_EQ(b.text(1, 80, 80), "-");
        EXPECT_EQ(b.text(20, 41, 44), std::string(4, '\xDB'));
        EXPECT_EQ(b.text(20, 37, 40), " 10 ");
        EXPECT_EQ(b.text(2, 1, 78), std::string(78, ' ')); // the notice does not come back
        EXPECT_EQ(b.text(3, 11, 14), " 10 ");
    }
}

TEST(Level, IntermissionAfterLevelTwoAndEveryFourth)
{
    for (const std::int16_t cleared : std::initializer_list<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 20}) {
        PlayBench b("key left\nwait 100000\n");
        b.newGame();
        b.g.level = cleared;
        leaveOneDot(b.g, 9, 16);
        b.sounds.clear();
        runTick(b.g, b.con, b.spk);
        const bool due = cleared == 2 || cleared % 4 == 0;
        SCOPED_TRACE(cleared);
        EXPECT_EQ(b.g.level, cleared + 1);
        EXPECT_EQ(b.g.fullPower, due);
        // The eating tone, and with an intermission its tune: 62 notes and 6 pauses.
        std::size_t notes = 0, pauses = 0;
        for (const auto& e : b.sounds.elements)
            (e.hz > 0 ? notes : pauses) += 1;
        EXPECT_EQ(notes, due ? 63u : 1u);
        EXPECT_EQ(pauses, due ? 6u : 0u);
    }
}

TEST(Level, TheIntermissionBlanksTheScreenWhileTheTuneIsTakenIn)
{
    PlayBench b(clearingScript("140", "wait 8\nkey left\nwait 100000\n"));
    b.newGame();
    b.g.level = 2;
    leaveOneDot(b.g, 9, 16);
    runTick(b.g, b.con, b.spk);

    // The flash ends near 4.3 s; the tune's last 32 elements fit into the queue
    // about 5.5 s later, and only then is the next level drawn.
    const double took = b.con.clockSeconds();
    EXPECT_GT(took, 4.3 + 5.2);
    EXPECT_LT(took, 4.45 + 6.0);
    const auto dumps = b.dumps();
    const Dump* screen = nullptr;
    const Dump* cursor = nullptr;
    for (const auto& d : dumps) {
        if (d.kind == "screen")
            screen = &d;
        if (d.kind == "cursor")
            cursor = &d;
    }
    ASSERT_TRUE(screen && cursor);
    EXPECT_NEAR(screen->time, 7.0, 1e-6);
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(screenRow(*screen, row), std::string(80, ' ')) << row;
    EXPECT_EQ(cursor->header, "@cursor 7.000 11 40");

    // Level 3 has the full power; the level after it does not.
    EXPECT_EQ(b.g.level, 3);
    EXPECT_TRUE(b.g.fullPower);
    b.g.prevX = b.g.playerX = 1;
    b.g.prevY = b.g.playerY = 15;
    visitPlayerCell(b.g, b.con, b.spk);
    EXPECT_EQ(b.g.power, 64);

    b.con.waitUntilClockPasses(20.1);
    b.placePlayer(10, 16);
    leaveOneDot(b.g, 9, 16);
    const double before = b.con.clockSeconds();
    runTick(b.g, b.con, b.spk);
    EXPECT_EQ(b.g.level, 4);
    EXPECT_FALSE(b.g.fullPower);
    EXPECT_LT(b.con.clockSeconds() - before, 4.45);
    b.placePlayer(19, 15);
    EXPECT_EQ(b.g.power, 56);
}
