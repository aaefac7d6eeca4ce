#pragma once
#include "game/GameState.h"
#include "platform/Console.h"
#include "platform/Speaker.h"

namespace tallybot {

// Everything that happens on the player's cell: drawing, encounters, power
// mode, eating, the extra life, the status line, the cleared level.
void visitPlayerCell(GameState& g, Console& con, Speaker& spk);
// Posts and removes the bonus figure by the level's clock.
void updateBonusFigure(GameState& g, Console& con);

} // namespace tallybot
