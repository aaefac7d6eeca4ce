#pragma once
#include "game/GameState.h"
#include "pc/Console.h"

namespace tallybot {

// Reads the all-time table from g.scoreFilePath.
void loadScoreFile(GameState& g, Console& con);
// Writes the all-time table to g.scoreFilePath, replacing it whole, with
// the entries other runs of the game saved there since this one read it;
// g.allTime is that table from then on.
void saveScoreFile(GameState& g, Console& con);

} // namespace tallybot
