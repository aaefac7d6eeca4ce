#pragma once
#include "game/GameState.h"
#include "game/TitleIntro.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// The program: start-up, the title, then games one after another.  Ends only
// through quitToLauncher (or a host ending the program).
[[noreturn]] void runGame(GameState& g, Console& con, Speaker& spk);
// Power mode has run out: eaten monsters go home, all are drawn normally, and
// the release from the pen counts from the start again (ticks to 0).
void endPowerMode(GameState& g, Console& con);

// A new game from the top: the intro, then setUpNewGame.  False when its
// first visit already asked for another game.
bool startNewGame(GameState& g, Console& con, Speaker& spk, Intro intro = Intro::Full);
// The new game after its intro: start positions, lives and score, level 1,
// the frame and the board, and the first visit of the player's cell.
void setUpNewGame(GameState& g, Console& con, Speaker& spk);
// One pass of the tick loop: the tick, its count, the power countdown and the
// wait for the tick's end.  False, with nothing after the tick done, when the
// tick asked for a new game.
bool playTick(GameState& g, Console& con, Speaker& spk);

} // namespace tallybot
