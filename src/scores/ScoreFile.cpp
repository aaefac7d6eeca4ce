#include "scores/ScoreFile.h"

#include "platform/Printable.h"
#include "scores/ScoreStore.h"

namespace tallybot {

namespace {

// The line for standard error when the program ends: why the last save
// failed, or else where an unreadable old file was kept.
void updateExitNote(const GameState& g, Console& con)
{
    const std::string path = printable(g.scoreFilePath);
    if (!g.scoreSaveError.empty())
        con.setExitNote("tallybot: the high scores could not be saved to " + path + ": " +
                        printable(g.scoreSaveError));
    else if (g.scoreFileBackedUp)
        con.setExitNote("tallybot: " + path + " could not be read in full; it is kept as " + path + ".bak");
    else
        con.setExitNote("");
}

} // namespace

void loadScoreFile(GameState& g, Console&)
{
    LoadedScores loaded = readScoreFile(g.scoreFilePath);
    g.allTime = loaded.table;
    g.scoreFileKeepOld = loaded.status == LoadedScores::Status::Partial ||
                         loaded.status == LoadedScores::Status::Unreadable;
    g.scoreFileBackedUp = false;
}

void saveScoreFile(GameState& g, Console& con)
{
    g.scoreSaveError = writeScoreFile(g.scoreFilePath, g.allTime, g.scoreFileKeepOld);
    if (g.scoreSaveError.empty() && g.scoreFileKeepOld) {
        g.scoreFileKeepOld = false;
        g.scoreFileBackedUp = true;
    }
    updateExitNote(g, con);
}

} // namespace tallybot
