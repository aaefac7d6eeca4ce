#pragma once
// Where the game a player plays (in the terminal or a window) keeps the
// all-time table when neither --score-file nor TALLYBOT_SCORE_FILE names a
// file: one table for the player wherever the game is started, in the
// player's data directory as the XDG Base Directory rules place it, while a
// TALLYBOT.SCO that is in the current directory already stays the table
// there (an old game folder keeps its table).
#include <string>

namespace tallybot {

struct ScoreFilePlace {
    std::string path;   // the table's file
    std::string folder; // made before the first save; empty when none is to be made
};

// tableHere: whether the current directory holds a TALLYBOT.SCO (of any
// kind: a link to a table elsewhere stays one).  dataHome: XDG_DATA_HOME,
// taken only as an absolute path, as the rules say; else home (HOME) +
// "/.local/share".  Without either, the current directory.
ScoreFilePlace playerScoreFile(bool tableHere, const std::string& dataHome, const std::string& home);

// The same for this process: its current directory and its environment.
ScoreFilePlace playerScoreFile();

} // namespace tallybot
