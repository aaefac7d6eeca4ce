#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// The last life is lost: the tables, the name, the menus.  Returns only with
// newGameRequested set.
void gameOver(GameState& g, Console& con, Speaker& spk);
void enterHighScore(GameState& g, Console& con, Speaker& spk);
void showHighScores(GameState& g, Console& con);
[[noreturn]] void quitToLauncher(GameState& g, Console& con);

} // namespace tallybot
