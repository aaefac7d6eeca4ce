#pragma once
// Small fixed rules of the monsters, kept apart so that they can be checked
// on their own: which monster a random draw picks, who keeps a cell a monster
// leaves, and the frames of the player's figure shrinking away when it is
// caught.
#include <string>

#include "game/GameState.h"

namespace tallybot {

// The monster (1 to 4) that a draw r in [0, 1) picks, before the rule that
// the same monster is never picked twice in a row: 4 below 0.15, 3 below
// 0.4, 2 up to and including 0.675, 1 above.
int monsterForDraw(double r);

// Monster n is about to leave the cell it stands on: the highest-numbered
// other monster there keeps the cell recorded, or it is recorded empty.
void leaveCell(GameState& g, int n);

constexpr int DeathFrames = 13;
// The 13 four-character frames of the shrinking figure, one after another:
// 52 code page 437 characters, frame i at offset 4 i.
const std::string& deathSequence();

} // namespace tallybot
