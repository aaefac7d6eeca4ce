#pragma once
// Putting a monster on a cell by hand in a test, keeping the occupancy grid
// in step: the grid records it as the last to arrive.  (-1, -1) eats it.
#include "game/GameState.h"

namespace tallybot::testing {

inline void placeMonster(GameState& g, int n, int x, int y)
{
    Monster& m = g.monsters[n];
    if (m.x >= 0 && g.occupancy.at(m.x, m.y) == n)
        g.occupancy.at(m.x, m.y) = 0;
    m.x = static_cast<std::int16_t>(x);
    m.y = static_cast<std::int16_t>(y);
    if (x >= 0)
        g.occupancy.at(x, y) = static_cast<std::int16_t>(n);
}

} // namespace tallybot::testing
