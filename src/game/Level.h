#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// Counts the level, sets the speed, reloads the maze, sends the monsters home
// and starts the level's clock.
void startLevel(GameState& g, Console& con);
// The last dot is eaten: the pauses, the flash, an intermission when due, the next level.
void clearLevel(GameState& g, Console& con, Speaker& spk);
// Blank screen and the intermission tune in background mode.
void playIntermission(GameState& g, Console& con, Speaker& spk);

} // namespace tallybot
