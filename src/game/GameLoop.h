#pragma once
#include "game/GameState.h"
#include "platform/Console.h"
#include "platform/Speaker.h"

namespace tallybot {

// The program: start-up, the title, then games one after another.  Ends only
// through quitToLauncher (or a host ending the program).
[[noreturn]] void runGame(GameState& g, Console& con, Speaker& spk);
// Power mode has run out: eaten monsters go home, all are drawn normally.
void endPowerMode(GameState& g, Console& con);

} // namespace tallybot
