/*
 * Walks a game state through a fixed series of consistency rules and returns the text of the first
 * one broken, or an empty string. The monsters' positions are tested first, then compared with the
 * occupancy grid; the player, the power, the dots and the score follow. The state is only read,
 * and the one thing kept between calls is the last score.
 */
#include "game/Invariants.h"

#include <cstdio>

namespace tallybot {

namespace {

std::string at(int x, int y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

} // namespace

std::string InvariantChecker::check(const GameState& g)
{
    for (int n = 1; n <= 4; ++n) {
        const Monster& m = g.monsters[n];
        // (-1, -1) is the one position off the grid that a monster may have.
        if (m.x == -1 && m.y == -1)
            continue;
        // This must come before the board is read, since Grid::at indexes its arrays without a
        // range check.
        if (!onGrid(m.x, m.y))
            return "monster " + std::to_string(n) + " is off the grid at " + at(m.x, m.y);
        const int code = g.board.at(m.x, m.y);
        if (code < 0 && code != CellCode::PenGate && code != CellCode::PenInterior)
            return "monster " + std::to_string(n) + " stands on code " + std::to_string(code) + " at " + at(m.x, m.y);
    }
    for (int y = 0; y < BoardHeight; ++y) {
        for (int x = 0; x < BoardWidth; ++x) {
            // Pen cells are exempt because startLevel puts the monsters home there while loadMaze
            // has just zeroed the occupancy grid.
            if (g.board.at(x, y) == CellCode::PenInterior)
                continue;
            const int recorded = g.occupancy.at(x, y);
            bool anyHere = false;
            bool recordedHere = false;
            for (int n = 1; n <= 4; ++n) {
                if (g.monsters[n].x == x && g.monsters[n].y == y) {
                    anyHere = true;
                    recordedHere = recordedHere || recorded == n;
                }
            }
            // The grid holds one number per cell, so when monsters share a cell either may be
            // recorded: with 2 and 3 there, 2 or 3 passes and 0 or 1 fails. A cell without
            // monsters must hold 0.
            if (anyHere ? !recordedHere : recorded != 0)
                return "occupancy " + std::to_string(recorded) + " at " + at(x, y) + " does not match the monsters there";
        }
    }
    if (!onGrid(g.playerX, g.playerY) || g.board.at(g.playerX, g.playerY) < 0)
        return "the player stands on a closed cell at " + at(g.playerX, g.playerY);
    if (g.power < 0)
        return "power is negative: " + std::to_string(g.power);
    int dots = 0;
    for (int y = 0; y < BoardHeight; ++y)
        for (int x = 0; x < BoardWidth; ++x)
            dots += g.board.at(x, y) == CellCode::Dot;
    if (dots != g.dotsLeft)
        return "dotsLeft is " + std::to_string(g.dotsLeft) + " but the board holds " + std::to_string(dots);
    if (g.score < lastScore_) {
        // %g as a stream would print them, without the streams' locales.
        char text[96];
        std::snprintf(text, sizeof text, "the score fell from %g to %g", lastScore_, g.score);
        return text;
    }
    // Reached only when every rule held, so a failed check leaves the earlier score as the mark to
    // compare with.
    lastScore_ = g.score;
    return {};
}

} // namespace tallybot
