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

// What the player's start cell becomes besides the player's own: at a new
// game and a cleared level also the cell of the last key; after a lost life
// that cell stays where it was, so that the next visit blanks where the
// player was caught.
enum class LastKeyCell { AlsoStart, Kept };
// Puts the player on the start cell (10, 16).
void putPlayerOnStartCell(GameState& g, LastKeyCell lastKey);

} // namespace tallybot
