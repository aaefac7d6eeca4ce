#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// The work of one tick: bonus figure, one key (after a space, which only
// turns the indicator, the pass begins again), the player's step, the
// monsters' steps, the closing visit of the player's cell.
void runTick(GameState& g, Console& con, Speaker& spk);
// Applies stepDir along axis: the tunnel, the bump, or a visit of the new cell.
void movePlayer(GameState& g, Console& con, Speaker& spk);

} // namespace tallybot
