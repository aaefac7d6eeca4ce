#include "game/PlayerCell.h"

namespace tallybot {

void visitPlayerCell(GameState&, Console&, Speaker&) {}
void updateBonusFigure(GameState&, Console&) {}

} // namespace tallybot
