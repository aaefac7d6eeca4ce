#pragma once
#include "game/GameState.h"
#include "pc/Console.h"
#include "pc/Speaker.h"

namespace tallybot {

// The title screen, until a key is pressed.
void showTitle(Console& con);
// How much of the intro plays: all of it, or all but the tune (for tests
// that want a game to start at once).
enum class Intro { Full, WithoutTune };

// "TB", the intro tune, the display checks and the palette.
void playIntro(GameState& g, Console& con, Speaker& spk, Intro intro = Intro::Full);
void detectDisplay(GameState& g, Console& con);
void remapPalette(const GameState& g, Console& con);

} // namespace tallybot
