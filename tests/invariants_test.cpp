/*
 * Tests the invariant checker on a consistent level with a few fields changed. The text that check
 * returns is empty when the state holds and otherwise names the broken rule. Cases start from
 * freshLevel, so a report comes from what the test itself changed. A checker remembers the score
 * between calls, so the order of calls on one object matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "game/Invariants.h"

using namespace tallybot;

namespace {

// A state as a level starts: maze loaded, monsters at home, player at the start.
GameState freshLevel()
{
    GameState g;
    // The count loadMaze returns must match the dots on the board: clearing one cell without
    // lowering it is reported as dotsLeft.
    g.dotsLeft = static_cast<std::int16_t>(loadMaze(g.board, g.occupancy));
    for (int n = 1; n <= 4; ++n) {
        g.monsters[n] = {static_cast<std::int16_t>(monsterHomes[n].x), static_cast<std::int16_t>(monsterHomes[n].y),
                         static_cast<std::int16_t>(monsterHomes[n].x), static_cast<std::int16_t>(monsterHomes[n].y)};
    }
    g.playerX = 10;
    g.playerY = 16;
    return g;
}

} // namespace

TEST(Invariants, HoldOnAFreshLevelAndForSharedCells)
{
    GameState g = freshLevel();
    InvariantChecker checker;
    EXPECT_EQ(checker.check(g), "");

    // Monsters 1 and 3 share (5,8); the grid may hold either of them.
    g.monsters[1].x = 5, g.monsters[1].y = 8;
    g.monsters[3].x = 5, g.monsters[3].y = 8;
    // A cell holds one number, so 3 here has to stand for monster 1 as well.
    g.occupancy.at(5, 8) = 3;
    EXPECT_EQ(checker.check(g), "");
    // An eaten monster stands nowhere.
    g.monsters[2].x = -1, g.monsters[2].y = -1;
    EXPECT_EQ(checker.check(g), "");
}

TEST(Invariants, ReportEachBrokenRule)
{
    const std::vector<std::pair<std::string, std::function<void(GameState&)>>> breakages{
        {"occupancy", [](GameState& g) { g.occupancy.at(1, 1) = 2; }},
        {"occupancy", [](GameState& g) { g.monsters[4].x = 5, g.monsters[4].y = 8; }},
        {"stands on code", [](GameState& g) {
             g.monsters[2].x = 2, g.monsters[2].y = 2;
             g.occupancy.at(2, 2) = 2;
         }},
        {"the player", [](GameState& g) { g.playerX = 2, g.playerY = 2; }},
        {"power", [](GameState& g) { g.power = -1; }},
        {"dotsLeft", [](GameState& g) { g.board.at(1, 1) = 0; }},
    };
    for (const auto& [words, breakIt] : breakages) {
        GameState g = freshLevel();
        breakIt(g);
        // A new checker for each case, so that no score seen in an earlier state carries over.
        InvariantChecker checker;
        const std::string report = checker.check(g);
        EXPECT_NE(report.find(words), std::string::npos) << words << ": got '" << report << "'";
    }
}

TEST(Invariants, TheScoreNeverFallsWithinAGame)
{
    GameState g = freshLevel();
    InvariantChecker checker;
    g.score = 120;
    EXPECT_EQ(checker.check(g), "");
    // 110 breaks the rule only against the 120 this same checker saw in the call before.
    g.score = 110;
    EXPECT_NE(checker.check(g).find("score fell"), std::string::npos);
}
