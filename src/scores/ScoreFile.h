#pragma once
#include "game/GameState.h"
#include "platform/Console.h"

namespace tallybot {

// Reads the all-time table from g.scoreFilePath.
void loadScoreFile(GameState& g, Console& con);
// Writes the all-time table to g.scoreFilePath, replacing it whole.
void saveScoreFile(GameState& g, Console& con);

} // namespace tallybot
