#include "game/Level.h"

namespace tallybot {

void startLevel(GameState& g, Console& con)
{
    g.level = static_cast<std::int16_t>(g.level + 1);
    g.speed = 0.25f * static_cast<float>(g.level) + 0.75f;
    if (g.speed > 3.0f)
        g.speed = 3.0f;
    g.dotsLeft = static_cast<std::int16_t>(loadMaze(g.board, g.occupancy));
    for (int n = 1; n <= 4; ++n) {
        Monster& m = g.monsters[n];
        m.homeX = static_cast<std::int16_t>(monsterHomes[n].x);
        m.homeY = static_cast<std::int16_t>(monsterHomes[n].y);
        m.x = m.homeX;
        m.y = m.homeY;
    }
    g.bonusPosted = false;
    g.levelStartTime = con.clockSeconds();
}

void clearLevel(GameState&, Console&, Speaker&) {}
void playIntermission(GameState&, Console&, Speaker&) {}

} // namespace tallybot
