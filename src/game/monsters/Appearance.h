#pragma once
#include "game/GameState.h"
#include "pc/Console.h"

namespace tallybot {

// Monster n (1 to 4) at its cell; leaves the colours at the monster's.
void drawMonster(const GameState& g, Console& con, int n);
// Every monster on the board, 1 to 4, each followed by 15 on 0.
void redrawMonsters(const GameState& g, Console& con);
// The cell a monster has left, redrawn from its board code.
void drawVacatedCell(const GameState& g, Console& con, int x, int y);

} // namespace tallybot
