/*
 * Encounter functions with empty bodies: calling them changes no state and speaks nothing.
 */
#include "monsters/Encounters.h"

namespace tallybot {

void resolveEncounter(GameState&, Console&, Speaker&) {}
void loseLife(GameState&, Console&, Speaker&) {}
void eatMonsters(GameState&, Console&, Speaker&, int) {}

} // namespace tallybot
