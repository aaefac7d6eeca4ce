/*
 * Movement functions with empty bodies: a call leaves every monster in place.
 */
#include "monsters/Movement.h"

namespace tallybot {

void moveMonsters(GameState&, Console&) {}
void moveOneMonster(GameState&, Console&) {}

} // namespace tallybot
