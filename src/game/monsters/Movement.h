#pragma once
#include "game/GameState.h"
#include "pc/Console.h"

namespace tallybot {

// The monster phase of one tick.
void moveMonsters(GameState& g, Console& con);
// Picks one monster and gives it at most one step.
void moveOneMonster(GameState& g, Console& con);

} // namespace tallybot
