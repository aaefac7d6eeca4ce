#pragma once
#include "game/GameState.h"
#include "platform/Console.h"
#include "platform/Speaker.h"

namespace tallybot {

// The title screen, until a key is pressed.
void showTitle(Console& con);
// "TB", the intro tune, the display checks and the palette.
void playIntro(GameState& g, Console& con, Speaker& spk);
void detectDisplay(GameState& g, Console& con);
void remapPalette(const GameState& g, Console& con);

} // namespace tallybot
