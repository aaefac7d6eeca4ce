#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// Everything that happens on the player's cell: drawing, encounters, power
// mode, eating, the extra life, the status line, the cleared level.
void visitPlayerCell(GameState& g, Console& con, Speaker& spk);
// Posts and removes the bonus figure by the level's clock.
void updateBonusFigure(GameState& g, Console& con);
// Adds points to the score, with the extra life (its tune, and the lives on
// the status line in the colours in effect) when they take it to 10000 or past.
void addToScore(GameState& g, Console& con, Speaker& spk, double points);

} // namespace tallybot
