/*
 * Drawing functions with empty bodies: calling them changes neither state nor screen.
 */
#include "monsters/Appearance.h"

namespace tallybot {

void drawMonster(const GameState&, Console&, int) {}
void redrawMonsters(const GameState&, Console&) {}
void drawVacatedCell(const GameState&, Console&, int, int) {}

} // namespace tallybot
