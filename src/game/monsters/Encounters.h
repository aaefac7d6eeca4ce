#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// A monster is recorded under the player: a life is lost or monsters are eaten.
void resolveEncounter(GameState& g, Console& con, Speaker& spk);
void loseLife(GameState& g, Console& con, Speaker& spk);
// Eats monster first and every further monster on the player's cell.
void eatMonsters(GameState& g, Console& con, Speaker& spk, int first);

} // namespace tallybot
