/*
 * Checks how the monsters move: who is drawn for a step, how many steps a tick brings, which cell
 * a step leads to, and what the occupancy grid holds afterwards. The fixture starts a level on a
 * test machine, and most tests then reshape the board, player, power or ticks before running whole
 * ticks through moveMonsters or single steps through moveOneMonster. Two records of the monsters
 * must agree throughout: their own coordinates in g.monsters and the numbers in g.occupancy, so
 * cells are set through the placing helpers. g.lastMonster carries over from step to step and bars
 * the same monster from being drawn twice running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "game/GameLoop.h"
#include "game/Level.h"
#include "game/monsters/Encounters.h"
#include "game/monsters/Movement.h"
#include "game/monsters/Rules.h"
#include "support/MonsterPlacing.h"
#include "support/TestMachine.h"

using namespace tallybot;
using namespace tallybot::testing;

namespace tallybot {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Cell; failed comparisons then show a cell as (x,y).
void PrintTo(const Cell& c, std::ostream* os) { *os << "(" << c.x << "," << c.y << ")"; }
} // namespace tallybot

namespace {

// Indexed by monster number, with slot 0 unused. The weights add up to 1 and equal the widths of
// the draw bands: monster 3 has 0.25, the stretch from 0.15 to 0.4.
constexpr std::array<double, 5> drawWeights{0, 0.325, 0.275, 0.25, 0.15};

struct MonsterMovement : ::testing::Test {
    TestMachine pc;
    // Refers into pc, so it is declared after it; what a test writes to g is what the moves called
    // on g and pc.con work with.
    GameState& g = pc.g;

    void SetUp() override
    {
        startLevel(g, pc.con);
        g.monsterColours = NormalMonsterColours;
        g.occupancy = OccupancyGrid{};
        // The grid was just emptied, so it is refilled from the coordinates: a cell holds the
        // number of the monster on it, and 0 where there is none.
        for (int n = 1; n <= 4; ++n)
            g.occupancy.at(g.monsters[n].x, g.monsters[n].y) = static_cast<std::int16_t>(n);
        g.playerX = 10;
        g.playerY = 16;
        g.ticks = 0;
        g.power = 0;
    }

    // Puts monster n on a cell by hand, keeping the grid in step.
    void place(int n, int x, int y) { tallybot::testing::placeMonster(g, n, x, y); }
    // An eaten monster is one at (-1,-1), off the board. It can still be drawn for a step.
    void eat(int n) { place(n, -1, -1); }
    void onlyMonster(int n, int x, int y)
    {
        // Monster n is taken off as well before it is put back, so no monster is left on the board
        // from an earlier case.
        for (int i = 1; i <= 4; ++i)
            eat(i);
        place(n, x, y);
    }

    // Calls moveOneMonster until a step falls to monster n, undoing the
    // steps that fell to the others.
    void stepMonster(int n)
    {
        // Coordinates and grid are saved and put back as a pair, since one without the other would
        // disagree. The random numbers are not rewound, which is why the next try can draw another
        // monster.
        const auto monsters = g.monsters;
        const auto occupancy = g.occupancy;
        for (int tries = 0; tries < 1000; ++tries) {
            // With 0 here no monster counts as the previous mover, so n can be drawn even if it
            // made the last step. The rarest monster has a chance of 0.15 per try, which makes
            // 1000 misses practically impossible.
            g.lastMonster = 0;
            moveOneMonster(g, pc.con);
            if (g.lastMonster == n)
                return;
            g.monsters = monsters;
            g.occupancy = occupancy;
        }
        // FAIL returns from this helper only; the calling test carries on with its own checks.
        FAIL() << "monster " << n << " was never chosen";
    }

    Cell at(int n) const { return {g.monsters[n].x, g.monsters[n].y}; }

    // A board of walls with one open corridor along row 5.  The player at its
    // right end draws every monster one cell to the right, whichever axis
    // comes first; in flight they go left, or right from the west end.
    void corridor()
    {
        for (auto& row : g.board.cells)
            row.fill(CellCode::Wall);
        for (int x = 1; x <= 19; ++x)
            g.board.at(x, 5) = CellCode::Empty;
        g.occupancy = OccupancyGrid{};
        g.playerX = 19;
        g.playerY = 5;
    }
    void lineUpInCorridor()
    {
        // Monster n starts in column n, which columnsMoved relies on. The grid is emptied first so
        // that nothing from the previous tick remains in it.
        g.occupancy = OccupancyGrid{};
        for (int n = 1; n <= 4; ++n)
            place(n, n, 5);
    }
    // Every step moves one monster one column.  In the chase all go right;
    // in flight a tick has at most two steps, never both for the same
    // monster, so no two steps of a tick cancel out.
    int columnsMoved() const
    {
        int sum = 0;
        for (int n = 1; n <= 4; ++n)
            sum += std::abs(g.monsters[n].x - n);
        return sum;
    }
};

} // namespace

TEST(MonsterChoice, DrawPicksByTheWeightBands)
{
    // The values sit on both sides of each band edge. The edges do not all fall the same way: 0.15
    // and 0.4 belong to the band above them, while 0.675 still belongs to monster 2 below it.
    const std::vector<std::pair<double, int>> cases{
        {0.0, 4}, {0.1499999, 4}, {0.15, 3}, {0.3999999, 3}, {0.4, 2},
        {0.675, 2}, {0.6750001, 1}, {0.9999999, 1}};
    for (const auto& [r, monster] : cases)
        EXPECT_EQ(monsterForDraw(r), monster) << "r = " << r;
}

TEST_F(MonsterMovement, StepsPerTickFollowTheEffectiveSpeed)
{
    corridor();
    struct Case {
        float speed;
        std::int16_t power;
        int fewest;
        int most;
        double mean;
    };
    // Power mode cuts the speed to two thirds. The whole part of the result is the sure number of
    // steps and the fraction is the chance of one more: 1.25 gives 1 or 2 steps, 1.0 with power
    // gives 0 or 1, and 1.5 with power comes to 1.0, so exactly one step.
    const std::vector<Case> cases{
        {1.0f, 0, 1, 1, 1.0},
        {1.25f, 0, 1, 2, 1.25},
        {1.0f, 40, 0, 1, 0.6666667},
        {1.5f, 40, 1, 1, 1.0},
        {3.0f, 0, 3, 3, 3.0},
        {3.0f, 40, 2, 2, 2.0},
    };
    constexpr int Ticks = 4000;
    for (const Case& c : cases) {
        g.speed = c.speed;
        g.power = c.power;
        // Both start outside any possible step count, so the first tick replaces them.
        int fewest = 99, most = -1, total = 0;
        for (int t = 0; t < Ticks; ++t) {
            lineUpInCorridor();
            moveMonsters(g, pc.con);
            const int steps = columnsMoved();
            fewest = std::min(fewest, steps);
            most = std::max(most, steps);
            total += steps;
        }
        EXPECT_EQ(fewest, c.fewest) << "speed " << c.speed << " power " << c.power;
        EXPECT_EQ(most, c.most) << "speed " << c.speed << " power " << c.power;
        // For a chance of 0.25 the mean over 4000 ticks has a standard error of about 0.007, so
        // 0.03 leaves room for chance yet still tells the speeds apart.
        EXPECT_NEAR(static_cast<double>(total) / Ticks, c.mean, 0.03)
            << "speed " << c.speed << " power " << c.power;
    }
}

TEST_F(MonsterMovement, OneStepPerTickAtLevelOneNeverTheSameMonsterTwiceWithTheDrawWeights)
{
    corridor();
    g.speed = 1.0f;
    // counts[previous][next] over consecutive steps, across ticks.
    std::array<std::array<int, 5>, 5> counts{};
    // 0 stands for no previous mover, so the first tick adds no pair to counts. Lining the
    // monsters up again leaves g.lastMonster alone, which is how the ban on repeats is tested
    // across ticks.
    int previous = 0;
    constexpr int Ticks = 40000;
    for (int t = 0; t < Ticks; ++t) {
        lineUpInCorridor();
        moveMonsters(g, pc.con);
        int mover = 0, moved = 0;
        for (int n = 1; n <= 4; ++n) {
            if (g.monsters[n].x != n) {
                mover = n;
                ++moved;
            }
        }
        ASSERT_EQ(moved, 1) << "tick " << t;
        ASSERT_EQ(g.lastMonster, mover);
        ASSERT_NE(mover, previous) << "tick " << t;
        if (previous != 0)
            ++counts[previous][mover];
        previous = mover;
    }
    // Redrawing on a repeat gives monster m after monster p the chance
    // w(m) / (1 - w(p)).
    for (int p = 1; p <= 4; ++p) {
        int row = 0;
        for (int m = 1; m <= 4; ++m)
            row += counts[p][m];
        // Even monster 4, the rarest, makes about 17 percent of the moves, near 7000 of 40000, so
        // each row has enough pairs for the shares below to settle.
        ASSERT_GT(row, 3000) << "after monster " << p;
        for (int m = 1; m <= 4; ++m) {
            // After monster 1 the weights left add up to 0.675, so monster 2 should follow with
            // 0.275 / 0.675, about 0.407. A monster never follows itself.
            const double expected = m == p ? 0.0 : drawWeights[m] / (1.0 - drawWeights[p]);
            EXPECT_NEAR(static_cast<double>(counts[p][m]) / row, expected, 0.02)
                << "monster " << m << " after monster " << p;
        }
    }
}

TEST_F(MonsterMovement, DrawsComeInTheirOrderAndTheAxisDrawPicksTheStep)
{
    // A second console with the same seed replays the draws: the choice
    // (again on a repeat), the axis only for a step that is not forced, then
    // the extra-step draw of the tick, also when the fraction is 0.
    TestMachine replayPc;
    // The replay only lines up if nothing has drawn from pc.con before the first tick, because
    // this console starts at the beginning of the same sequence.
    Console& replay = replayPc.con;

    g.speed = 1.0f;
    g.ticks = 100;
    g.playerX = 10; // down and to the right of the roaming monster
    g.playerY = 8;
    struct Scenario {
        Cell start;
        bool forced;
    };
    // From (5,4) the player is off in both axes, so a draw decides between right and down. From
    // (8,10), in the pen, the step up is forced and uses no axis draw. Both scenarios run on in
    // one stream of random numbers.
    for (const Scenario sc : {Scenario{{5, 4}, false}, Scenario{{8, 10}, true}}) {
        for (int t = 0; t < 300; ++t) {
            onlyMonster(1, sc.start.x, sc.start.y);
            int m = monsterForDraw(replay.random());
            // This reads g.lastMonster before moveMonsters changes it, so it is still the mover of
            // the previous tick.
            while (m == g.lastMonster)
                m = monsterForDraw(replay.random());
            Cell expected = sc.start;
            // If the choice falls to one of the three eaten monsters, monster 1 stays at its start
            // and no axis number is drawn.
            if (m == 1 && sc.forced)
                expected = {sc.start.x, sc.start.y - 1};
            else if (m == 1)
                expected = replay.random() < 0.5 ? Cell{6, 4} : Cell{5, 5};
            replay.random();

            moveMonsters(g, pc.con);
            ASSERT_EQ(g.lastMonster, m) << "tick " << t;
            ASSERT_EQ(at(1), expected) << "tick " << t;
        }
    }
    // One draw too many or too few on either side would shift the streams, and the next numbers
    // would differ.
    EXPECT_EQ(pc.con.random(), replay.random()) << "as many draws as the rules call for";
}

TEST_F(MonsterMovement, ReleaseFromThePenFollowsTheCubeOfTheMonsterNumber)
{
    // The corridors stay far from the player, who stands out of reach in the
    // pen; the monsters leave one after another as ticks passes n cubed.
    g.playerX = 10;
    g.playerY = 10;
    std::array<bool, 5> chosenOnLastHeldTick{};
    std::array<int, 5> leftAt{};
    for (int ticks = 0; ticks <= 70; ++ticks) {
        g.ticks = static_cast<std::int16_t>(ticks);
        for (int call = 0; call < 60; ++call) {
            // Taken before the step, because afterwards a monster that has just left could not be
            // told from one that was already out.
            std::array<bool, 5> home{};
            for (int n = 1; n <= 4; ++n)
                home[n] = at(n) == monsterHomes[n];
            moveOneMonster(g, pc.con);
            const int n = g.lastMonster;
            ASSERT_GE(n, 1);
            ASSERT_LE(n, 4);
            if (!home[n])
                continue;
            // Monster n is held up to and including tick n cubed: monster 2 stays through tick 8
            // and leaves at 9, monster 4 stays through 64 and leaves at 65. The loop ends at 70 to
            // take in that last release.
            if (ticks <= n * n * n) {
                ASSERT_EQ(at(n), monsterHomes[n]) << "monster " << n << " left at ticks " << ticks;
                // Proves that the monster was really drawn on its last held tick; otherwise one
                // that simply got no turn would look as if it had been held.
                if (ticks == n * n * n)
                    chosenOnLastHeldTick[n] = true;
            } else {
                // The first step out goes straight up, although the player stands in the pen.
                ASSERT_EQ(at(n), (Cell{monsterHomes[n].x, monsterHomes[n].y - 1}));
                leftAt[n] = ticks;
            }
        }
    }
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(chosenOnLastHeldTick[n]) << "monster " << n;
        EXPECT_EQ(leftAt[n], n * n * n + 1) << "monster " << n;
    }
}

TEST_F(MonsterMovement, AStepChosenForAHeldOrEatenMonsterMovesNobodyYetCounts)
{
    eat(3);
    eat(4);
    g.ticks = 0; // monsters 1 and 2 are held at home
    const auto monsters = g.monsters;
    const auto occupancy = g.occupancy;
    // The revision is compared at the end to show that a step falling to a held or eaten monster
    // does not touch the screen either.
    const auto revision = pc.con.screen().revision();
    std::array<int, 5> chosen{};
    int previous = g.lastMonster;
    for (int call = 0; call < 100; ++call) {
        moveOneMonster(g, pc.con);
        ASSERT_GE(g.lastMonster, 1);
        ASSERT_LE(g.lastMonster, 4);
        // The choice is recorded even when nobody moves, so the next draw has to pass over that
        // monster too.
        ASSERT_NE(g.lastMonster, previous);
        previous = g.lastMonster;
        ++chosen[previous];
    }
    for (int n = 1; n <= 4; ++n) {
        EXPECT_GT(chosen[n], 0) << "monster " << n;
        EXPECT_EQ(g.monsters[n].x, monsters[n].x);
        EXPECT_EQ(g.monsters[n].y, monsters[n].y);
    }
    EXPECT_EQ(g.occupancy, occupancy);
    EXPECT_EQ(pc.con.screen().revision(), revision);
}

TEST_F(MonsterMovement, BlockedStepsTryTheAttemptsInTheirFixedOrder)
{
    enum Dir { R, L, D, U };
    const std::array<Cell, 4> offset{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    struct Case {
        const char* name;
        Cell player;
        std::int16_t power;
        std::vector<Dir> open;
        Cell expected;
    };
    const Cell start{10, 5};
    const Cell right{11, 5}, left{9, 5}, down{10, 6}, up{10, 4};
    // The player shares a row or column with the start, so only one direction is wanted and the
    // axis draw cannot matter. If it is closed, the other axis is tried, first on the side of the
    // same sign: right is followed by down, then up; left by up, then down; the reverse comes
    // last. Fleeing turns the wanted direction round and keeps the same order.
    const std::vector<Case> cases{
        {"right open", {15, 5}, 0, {R, L, D, U}, right},
        {"right closed: down", {15, 5}, 0, {L, D, U}, down},
        {"right, down closed: up", {15, 5}, 0, {L, U}, up},
        {"only the reverse", {15, 5}, 0, {L}, left},
        {"left closed: up", {5, 5}, 0, {R, D, U}, up},
        {"left, up closed: down", {5, 5}, 0, {R, D}, down},
        {"down closed: right", {10, 12}, 0, {R, L, U}, right},
        {"down, right closed: left", {10, 12}, 0, {L, U}, left},
        {"up closed: left", {10, 1}, 0, {R, L, D}, left},
        {"up, left closed: right", {10, 1}, 0, {R, D}, right},
        {"fleeing left", {15, 5}, 20, {R, L, D, U}, left},
        {"fleeing left closed: up", {15, 5}, 20, {R, D, U}, up},
        {"fleeing up closed: left", {10, 12}, 20, {R, L, D}, left},
        {"boxed in: stays", {15, 5}, 0, {}, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& row : g.board.cells)
            row.fill(CellCode::Wall);
        g.board.at(start.x, start.y) = CellCode::Empty;
        for (Dir d : c.open)
            g.board.at(start.x + offset[d].x, start.y + offset[d].y) = CellCode::Dot;
        g.occupancy = OccupancyGrid{};
        // g.ticks is still 0 from SetUp, yet the monster moves: the hold by ticks does not apply
        // out here.
        onlyMonster(1, start.x, start.y);
        g.playerX = static_cast<std::int16_t>(c.player.x);
        g.playerY = static_cast<std::int16_t>(c.player.y);
        g.power = c.power;
        stepMonster(1);
        EXPECT_EQ(at(1), c.expected);
        EXPECT_EQ(g.occupancy.at(c.expected.x, c.expected.y), 1);
        // A boxed-in monster ends where it began, so its start cell must keep its number instead
        // of going back to 0.
        if (!(c.expected == start)) {
            EXPECT_EQ(g.occupancy.at(start.x, start.y), 0);
        }
    }
}

TEST_F(MonsterMovement, StepsOnTheMaze)
{
    struct Case {
        const char* name;
        Cell start;
        Cell player;
        std::int16_t power;
        Cell expected;
    };
    // Row 10 joins columns 1 and 19. At the west end a refused up is followed by left, which leads
    // to column 19; at the east end a refused down is followed by right, which leads to column 1.
    // From home and gate the step is up whatever the player's place or power mode.
    const std::vector<Case> cases{
        {"up refused at the west end: through the tunnel", {1, 10}, {1, 5}, 0, {19, 10}},
        {"down refused at the east end: through the tunnel", {19, 10}, {19, 15}, 0, {1, 10}},
        {"fleeing west through the tunnel", {1, 10}, {5, 10}, 30, {19, 10}},
        {"fleeing east through the tunnel", {19, 10}, {15, 10}, 30, {1, 10}},
        {"below the player in a corridor: up", {5, 16}, {5, 14}, 0, {5, 15}},
        {"fleeing the player below: up", {5, 12}, {5, 16}, 30, {5, 11}},
        {"from home: up onto the gate", {8, 10}, {8, 16}, 0, {8, 9}},
        {"from the gate: up into the corridor", {8, 9}, {8, 16}, 0, {8, 8}},
        {"from home in power mode: still up", {12, 10}, {12, 4}, 30, {12, 9}},
        {"from the gate in power mode: still up", {12, 9}, {12, 4}, 30, {12, 8}},
        {"on the player's cell: stays", {10, 16}, {10, 16}, 0, {10, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadMaze(g.board, g.occupancy);
        // Well past 8, the last tick on which monster 2 is held at home.
        g.ticks = 100;
        onlyMonster(2, c.start.x, c.start.y);
        g.playerX = static_cast<std::int16_t>(c.player.x);
        g.playerY = static_cast<std::int16_t>(c.player.y);
        g.power = c.power;
        stepMonster(2);
        EXPECT_EQ(at(2), c.expected);
        EXPECT_EQ(g.occupancy.at(c.expected.x, c.expected.y), 2);
        if (!(c.expected == c.start)) {
            EXPECT_EQ(g.occupancy.at(c.start.x, c.start.y), 0);
        }
        // The monster is drawn where it ends, also when it kept its place.
        const int row = c.expected.y + 4, column = 4 * c.expected.x + 1;
        // A board cell takes four text columns: (19,10) is read from row 14, columns 77 to 80.
        // Power mode shows the same mark instead of the monster's number.
        EXPECT_EQ(pc.text(row, column, column + 3), c.power > 0 ? " xx " : " -2 ");
    }
}

TEST_F(MonsterMovement, ASharedCellKeepsTheLastArrivalThenTheHighestLeft)
{
    // Along row 20 towards the player at its east end.
    g.playerX = 19;
    g.playerY = 20;
    const Cell shared{4, 20};
    eat(3);
    place(4, shared.x, shared.y);
    // Monster 2 is placed after 4, so the grid shows 2. That lets the later check tell the highest
    // number left, 4, from the earlier arrival, 2.
    place(2, shared.x, shared.y);
    place(1, shared.x - 1, shared.y);
    ASSERT_EQ(g.occupancy.at(shared.x, shared.y), 2);

    stepMonster(1);
    ASSERT_EQ(at(1), shared);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 1) << "the last to arrive";
    stepMonster(1);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 4) << "the highest of those left, not the earlier arrival";
    EXPECT_EQ(g.occupancy.at(shared.x + 1, shared.y), 1);
    stepMonster(4);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 2);
    EXPECT_EQ(g.occupancy.at(shared.x + 1, shared.y), 4);
    stepMonster(2);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 0);
    EXPECT_EQ(g.occupancy.at(shared.x + 1, shared.y), 2);
}

TEST_F(MonsterMovement, LeavingACellLeavesItToTheHighestNumberedOtherMonsterThere)
{
    const Cell shared{4, 20};
    place(1, shared.x, shared.y);
    place(3, shared.x, shared.y);
    place(2, shared.x, shared.y);
    place(4, shared.x + 1, shared.y);
    ASSERT_EQ(g.occupancy.at(shared.x, shared.y), 2);

    // leaveCell updates the grid alone and finds the others by their coordinates. That is why
    // monster 2, still standing there, comes back into the cell when 3 leaves it.
    leaveCell(g, 2);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 3) << "the highest of the others, not the one leaving";
    EXPECT_EQ(at(2), shared) << "the monster itself has not moved yet";
    leaveCell(g, 3);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 2) << "monster 2 still stands there";
    eat(1);
    eat(2);
    place(3, shared.x, shared.y);
    leaveCell(g, 3);
    EXPECT_EQ(g.occupancy.at(shared.x, shared.y), 0);
    EXPECT_EQ(g.occupancy.at(shared.x + 1, shared.y), 4) << "the next cell is not touched";
}

TEST_F(MonsterMovement, OccupancyAndPlacesStayTrueThroughALongRun)
{
    // Monsters chase a wandering player and are eaten in power mode, which
    // sends them home again; the grid and their cells are checked after
    // every single step.
    std::mt19937 walk(7);
    const std::array<Cell, 4> offset{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    g.speed = 3.0f;
    std::array<bool, 5> everLeft{};
    int eaten = 0, sharedCells = 0;
    for (int step = 0; step < 30000; ++step) {
        // Every third step the player tries one move and ticks goes up by one, so 30000 steps
        // bring 10000 ticks, within the range of a 16-bit integer.
        if (step % 3 == 0) {
            const Cell d = offset[walk() % 4];
            const int nx = g.playerX + d.x, ny = g.playerY + d.y;
            // Negative codes are closed to the player; a move onto one is dropped and the player
            // waits for the next try.
            if (g.board.at(nx, ny) >= 0) {
                g.playerX = static_cast<std::int16_t>(nx);
                g.playerY = static_cast<std::int16_t>(ny);
            }
            g.ticks = static_cast<std::int16_t>(g.ticks + 1);
        }
        // Power drops by one every third step, so each spell lasts about 180 of the 2000 steps and
        // most of the run is a normal chase.
        if (step % 2000 == 0)
            g.power = 60;
        if (step % 3 == 0 && g.power > 0 && --g.power == 0)
            endPowerMode(g, pc.con);

        std::array<Cell, 5> before{};
        for (int n = 1; n <= 4; ++n)
            before[n] = at(n);
        moveOneMonster(g, pc.con);

        for (int n = 1; n <= 4; ++n) {
            const Monster& m = g.monsters[n];
            if (m.x < 0) {
                ASSERT_EQ(m.y, -1);
                continue;
            }
            ASSERT_TRUE(m.x >= 1 && m.x <= 19 && m.y >= 1 && m.y <= 20) << "monster " << n;
            const int code = g.board.at(m.x, m.y);
            if (code < 0) {
                ASSERT_TRUE(code == CellCode::PenGate || code == CellCode::PenInterior)
                    << "monster " << n << " on code " << code;
            }
            if (!(at(n) == before[n])) {
                ASSERT_EQ(g.occupancy.at(m.x, m.y), n) << "the monster that arrived last";
                // A monster may cross negative cells while leaving the pen, but once it is on an
                // open cell a step must not take it onto the gate or inside again.
                ASSERT_FALSE(g.board.at(before[n].x, before[n].y) >= 0 && code < 0)
                    << "monster " << n << " stepped back into the pen";
                if (code >= 0)
                    everLeft[n] = true;
            }
        }
        for (int y = 0; y < BoardHeight; ++y) {
            for (int x = 0; x < BoardWidth; ++x) {
                // Grid entries inside the pen are not checked; the gate and all other cells are.
                if (g.board.at(x, y) == CellCode::PenInterior)
                    continue;
                const int v = g.occupancy.at(x, y);
                int standing = 0;
                for (int n = 1; n <= 4; ++n)
                    standing += at(n) == Cell{x, y};
                sharedCells += standing > 1;
                if (standing == 0) {
                    ASSERT_EQ(v, 0) << x << "," << y;
                } else {
                    // With several monsters on one cell, any of those standing there is accepted;
                    // the shared cell tests settle which one it has to be.
                    ASSERT_TRUE(v >= 1 && v <= 4 && at(v) == (Cell{x, y})) << x << "," << y << " holds " << v;
                }
            }
        }

        const int under = g.occupancy.at(g.playerX, g.playerY);
        // Contact is resolved in power mode only. Without power the run goes on with monster and
        // player on the same cell.
        if (under != 0 && g.power > 0) {
            resolveEncounter(g, pc.con, pc.spk);
            ++eaten;
        }
    }
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(everLeft[n]) << "monster " << n;
    // These two counts show that the run really included eaten monsters and shared cells; without
    // them the checks above could pass without meeting either case.
    EXPECT_GT(eaten, 0);
    EXPECT_GT(sharedCells, 0);
}
