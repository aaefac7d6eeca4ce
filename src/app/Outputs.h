#pragma once
// What the native entries do about the files a run writes before they
// play: no two of them (the score file, --record, --wav, --sound-log) may
// be the same file, and a write that fails is an error, never a signal.
#include <string>

#include "app/Options.h"
#include "app/ScoreFilePlace.h"

namespace tallybot {

// The line for standard error when two of the files the run writes are the
// same file (see sameOutputFile), so that one would wipe the other; empty
// when none is.
std::string clashingOutputs(const Options& options);

// For a game a player plays (in the terminal or a window): the table it
// keeps, the player's own (playerScoreFile) unless --score-file or
// TALLYBOT_SCORE_FILE names one or a replay plays on its own copy; and
// clashingOutputs with that table as the score file.
std::string choosePlayersTable(const Options& options, ScoreFilePlace& table);

// SIGPIPE (a pipe whose reader has gone) and SIGXFSZ (a file size limit)
// ignored, so that a write they would end the program in fails instead,
// and is said like any other failed write.
void treatWriteSignalsAsErrors();
// Their default actions again, for a program started in place of this one.
void restoreWriteSignals();

} // namespace tallybot
