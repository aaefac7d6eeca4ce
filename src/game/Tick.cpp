#include "game/Tick.h"

namespace tallybot {

void runTick(GameState&, Console& con, Speaker&)
{
    con.pollKey();
    con.flushKeys();
}

void movePlayer(GameState&, Console&, Speaker&) {}

} // namespace tallybot
