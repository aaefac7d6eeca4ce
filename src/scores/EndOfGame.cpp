/*
 * Ends a game by setting a flag in the game state, and quits by running the BACKMENU program.
 */
#include "scores/EndOfGame.h"

namespace tallybot {

void gameOver(GameState& g, Console&, Speaker&) { g.newGameRequested = true; }
void enterHighScore(GameState&, Console&, Speaker&) {}
void showHighScores(GameState&, Console&, Speaker&) {}
void quitToLauncher(GameState&, Console& con, Speaker&) { con.runProgram("BACKMENU"); }

} // namespace tallybot
