/*
 * Clears the screen and starts the tick count again from zero.
 */
#include "board/Drawing.h"

namespace tallybot {

void drawFrame(GameState& g, Console& con)
{
    con.setColour(15, 0);
    con.clearScreen();
    g.ticks = 0;
}

void drawBoard(GameState&, Console&) {}

} // namespace tallybot
