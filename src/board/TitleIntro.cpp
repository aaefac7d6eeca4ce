/*
 * Holds the title until a key is pressed; the other steps do nothing.
 */
#include "board/TitleIntro.h"

namespace tallybot {

void showTitle(Console& con) { con.waitKey(); }
void playIntro(GameState&, Console&, Speaker&) {}
void detectDisplay(GameState&, Console&) {}
void remapPalette(const GameState&, Console&) {}

} // namespace tallybot
