#pragma once
#include "game/GameState.h"
#include "pc/Console.h"

namespace tallybot {

// Clears the screen and draws the spreadsheet frame; sets ticks to 0.
void drawFrame(GameState& g, Console& con);
// Draws every nonzero visible cell of the board, then the monsters.
void drawBoard(GameState& g, Console& con);

} // namespace tallybot
