/*
 * Checks how monsters, and the cells they leave, are painted on the text screen, by characters and
 * by attribute byte. The fixture starts a level and then empties the occupancy grid, so a test has
 * to place the monsters it needs. Placing writes game state without drawing; the call under test
 * paints, and the cell helpers read the four screen columns back. Single drawing functions come
 * first, then the redraw of all monsters, and last a real move, which has to uncover one cell and
 * draw the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/Level.h"
#include "game/monsters/Appearance.h"
#include "game/monsters/Movement.h"
#include "support/TestMachine.h"

using namespace tallybot;
using namespace tallybot::testing;

namespace {

// Attribute bytes as the screen holds them: bits 0-3 foreground, 4-6
// background, bit 7 blink.
constexpr std::uint8_t attr(int foreground, int background, bool blink = false)
{
    // The shift binds tighter than the or: attr(15, 4) is 15 | 64 = 0x4F, and the blink flag adds
    // 0x80.
    return static_cast<std::uint8_t>(foreground | background << 4 | (blink ? 0x80 : 0));
}

struct MonsterAppearance : ::testing::Test {
    TestMachine pc;
    GameState& g = pc.g;

    void SetUp() override
    {
        startLevel(g, pc.con);
        // The monsters keep their home coordinates from startLevel while the grid no longer knows
        // them, until place() brings the two together again.
        g.occupancy = OccupancyGrid{};
        g.monsterColours = NormalMonsterColours;
        g.blink = 0;
        g.power = 0;
    }

    // A negative x stands for an eaten monster, which has no grid cell to write. The cell a
    // monster held before is not cleared, so a test that moves one again must empty the grid
    // itself.
    void place(int n, int x, int y)
    {
        g.monsters[n].x = static_cast<std::int16_t>(x);
        g.monsters[n].y = static_cast<std::int16_t>(y);
        if (x >= 0)
            g.occupancy.at(x, y) = static_cast<std::int16_t>(n);
    }

    // The four characters of cell (x, y) and their attributes.
    std::string cellText(int x, int y) const { return pc.text(y + 4, 4 * x + 1, 4 * x + 4); }
    std::vector<std::uint8_t> cellAttrs(int x, int y) const
    {
        std::vector<std::uint8_t> a;
        // Cell (6, 14) is row 18, columns 25 to 28.
        for (int c = 4 * x + 1; c <= 4 * x + 4; ++c)
            a.push_back(pc.attr(y + 4, c));
        return a;
    }
    static std::vector<std::uint8_t> four(std::uint8_t a) { return {a, a, a, a}; }
};

} // namespace

TEST_F(MonsterAppearance, FiguresInNormalPlayPowerModeAndItsFlashingEnd)
{
    struct Case {
        const char* name;
        std::int16_t power;
        // Digit n is the background of monster n: with "4536", monster 3 gets 3 and monster 4 gets
        // 6.
        const char* colours;
        std::int16_t blink;
        int monster;
        const char* text;
        std::uint8_t attribute;
    };
    const std::vector<Case> cases{
        {"normal, monster 1", 0, "4536", 0, 1, " -1 ", attr(15, 4)},
        {"normal, monster 2", 0, "4536", 0, 2, " -2 ", attr(15, 5)},
        {"normal, monster 3", 0, "4536", 0, 3, " -3 ", attr(15, 3)},
        {"normal, monster 4", 0, "4536", 0, 4, " -4 ", attr(15, 6)},
        {"power mode", 40, "1111", 0, 3, " xx ", attr(13, 1)},
        {"flashing end on colour, white turn", 12, "7777", 0, 4, " xx ", attr(13, 7)},
        {"flashing end on colour, blue turn", 11, "1111", 0, 4, " xx ", attr(13, 1)},
        {"flashing end on monochrome", 5, "7777", 16, 1, " xx ", attr(13, 7, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.power = c.power;
        g.monsterColours = c.colours;
        g.blink = c.blink;
        place(c.monster, 5, 8);
        // Differs from each expected attribute, so the last check passes only if drawMonster sets
        // the colours itself.
        pc.con.setColour(15, 0);
        drawMonster(g, pc.con, c.monster);
        // Monster at (5,8): row 12, columns 21 to 24.
        EXPECT_EQ(pc.text(12, 21, 24), c.text);
        EXPECT_EQ(cellAttrs(5, 8), four(c.attribute));
        EXPECT_EQ(pc.con.screen().attribute(), c.attribute) << "the colours stay the monster's";
    }
}

TEST_F(MonsterAppearance, VacatedCellsShowWhatTheBoardHolds)
{
    struct Case {
        const char* name;
        // A bonus figure is stored on the board as its own value, next to the cell codes.
        std::int16_t code;
        std::string text;
        std::uint8_t attribute;
    };
    const std::string shade(4, static_cast<char>(176));
    const std::vector<Case> cases{
        {"pellet", CellCode::Pellet, " 50 ", attr(15, 0, true)},
        {"dot", CellCode::Dot, " 10 ", attr(7, 0)},
        {"gate", CellCode::PenGate, shade, attr(3, 0)},
        {"empty path", CellCode::Empty, "    ", attr(7, 0)},
        {"pen interior", CellCode::PenInterior, "    ", attr(7, 0)},
        {"bonus figure below 1000", 400, "400 ", attr(4, 0)},
        {"bonus figure of 999", 999, "999 ", attr(4, 0)},
        {"bonus figure of 1000", 1000, "1000", attr(4, 0)},
        {"bonus figure of 9999", 9999, "9999", attr(4, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.board.at(6, 14) = c.code;
        // Coloured filler under the cell: without it, the blank cases could pass although nothing
        // was drawn.
        pc.con.setColour(14, 5);
        pc.con.moveCursor(18, 25);
        pc.con.printText("XXXX");
        drawVacatedCell(g, pc.con, 6, 14);
        EXPECT_EQ(cellText(6, 14), c.text);
        EXPECT_EQ(cellAttrs(6, 14), four(c.attribute));
    }
}

TEST_F(MonsterAppearance, RedrawShowsTheHighestOfASharedCellAndSkipsTheEaten)
{
    place(1, 3, 6);
    place(3, 3, 6);
    place(2, -1, -1);
    place(4, 7, 1);
    pc.con.setColour(2, 5);
    redrawMonsters(g, pc.con);
    EXPECT_EQ(cellText(3, 6), " -3 ");
    EXPECT_EQ(cellAttrs(3, 6), four(attr(15, 3)));
    EXPECT_EQ(cellText(7, 1), " -4 ");
    EXPECT_EQ(cellAttrs(7, 1), four(attr(15, 6)));
    EXPECT_EQ(pc.con.screen().attribute(), attr(15, 0));
    // These rows and columns span cells (1, 1) to (19, 20), since column 19 ends at 4 * 19 + 4 =
    // 80.
    for (int row = 5; row <= 24; ++row) {
        for (int column = 5; column <= 80; ++column) {
            if (pc.con.screen().cell(row, column).ch == '2')
                ADD_FAILURE() << "the eaten monster 2 is drawn at " << row << "," << column;
        }
    }
}

TEST_F(MonsterAppearance, RedrawWithEveryMonsterEatenDrawsNothingAndKeepsTheColours)
{
    for (int n = 1; n <= 4; ++n)
        place(n, -1, -1);
    pc.con.setColour(0, 7);
    // Read after setColour, so a difference could come from the redraw alone.
    const auto revision = pc.con.screen().revision();
    redrawMonsters(g, pc.con);
    EXPECT_EQ(pc.con.screen().revision(), revision);
    EXPECT_EQ(pc.con.screen().attribute(), attr(0, 7));
}

TEST_F(MonsterAppearance, AStepUncoversTheCellLeftAndDrawsTheMonsterWhereItGoes)
{
    struct Case {
        const char* name;
        Cell from;
        Cell to;
        Cell player;
        std::string left;
        std::uint8_t leftAttribute;
    };
    const std::vector<Case> cases{
        {"off the pellet", {1, 2}, {1, 3}, {1, 20}, " 50 ", attr(15, 0, true)},
        {"off a dot", {1, 3}, {1, 4}, {1, 20}, " 10 ", attr(7, 0)},
        {"out of its home", {8, 10}, {8, 9}, {10, 16}, "    ", attr(7, 0)},
        {"off the gate", {8, 9}, {8, 8}, {10, 16}, std::string(4, static_cast<char>(176)), attr(3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = 2; n <= 4; ++n)
            place(n, -1, -1);
        // place() leaves the previous case's cell marked, and a stale number there could pass for
        // a monster.
        g.occupancy = OccupancyGrid{};
        place(1, c.from.x, c.from.y);
        g.playerX = static_cast<std::int16_t>(c.player.x);
        g.playerY = static_cast<std::int16_t>(c.player.y);
        g.ticks = 100;
        drawMonster(g, pc.con, 1);
        // One call may serve another monster's turn. Clearing lastMonster first keeps an old 1
        // from ending the loop before monster 1 has had its own.
        do {
            g.lastMonster = 0;
            moveOneMonster(g, pc.con);
        } while (g.lastMonster != 1);
        ASSERT_EQ(g.monsters[1].x, c.to.x);
        ASSERT_EQ(g.monsters[1].y, c.to.y);
        EXPECT_EQ(cellText(c.from.x, c.from.y), c.left);
        EXPECT_EQ(cellAttrs(c.from.x, c.from.y), four(c.leftAttribute));
        EXPECT_EQ(cellText(c.to.x, c.to.y), " -1 ");
        EXPECT_EQ(cellAttrs(c.to.x, c.to.y), four(attr(15, 4)));
    }
}
