#include "scores/ScoreFile.h"

namespace tallybot {

void loadScoreFile(GameState&, Console&) {}
void saveScoreFile(GameState&, Console&) {}

} // namespace tallybot
