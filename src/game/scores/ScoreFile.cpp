/*
 * Carries the all-time table between the game state and the score store, and words the outcome as
 * the exit note. Loading records the table twice, as the one to show and as what the file held.
 * Saving passes both on, so that entries added since can be merged into a file another run has
 * changed.
 */
#include "game/scores/ScoreFile.h"

#include "game/scores/ScoreStore.h"
#include "pc/Printable.h"

namespace tallybot {

namespace {

// The line for standard error when the program ends: why the last save
// failed, or else what there is to say of the file.
void updateExitNote(const GameState& g, Console& con)
{
    // A failed save hides the file's note without clearing it, so the note shows again once a save
    // succeeds.
    if (!g.scoreSaveError.empty())
        con.setExitNote("tallybot: the high scores could not be saved to " + printable(g.scoreFilePath) + ": " +
                        printable(g.scoreSaveError));
    else if (!g.scoreFileNote.empty())
        con.setExitNote("tallybot: " + g.scoreFileNote);
    else
        con.setExitNote("");
}

} // namespace

void loadScoreFile(GameState& g, Console& con)
{
    LoadedScores loaded = readScoreFile(con.files(), g.scoreFilePath);
    g.allTime = loaded.table;
    g.scoreFileTable = loaded.table;
    g.scoreFileNote.clear();
    if (loaded.status == LoadedScores::Status::NotRegular)
        g.scoreFileNote = "the high scores are not kept in " + printable(g.scoreFilePath) + ": " +
                          printable(loaded.problem);
    updateExitNote(g, con);
}

void saveScoreFile(GameState& g, Console& con)
{
    // If the folder cannot be made, both tables stay untouched and the next save still has the
    // same entries to enter.
    if (!g.scoreFileFolder.empty()) {
        g.scoreSaveError = con.files().makeFolders(g.scoreFileFolder);
        if (!g.scoreSaveError.empty()) {
            updateExitNote(g, con);
            return;
        }
    }
    const ScoreSave save =
        saveScoreTable(con.files(), g.scoreFilePath, g.scoreFileTable, g.allTime, g.scoreFileKeptForm);
    g.allTime = save.table;
    // After a failed write this can lack entries that allTime has; that difference is what the
    // next save enters.
    g.scoreFileTable = save.fileTable;
    g.scoreSaveError = save.error;
    if (!save.keptAs.empty() || !save.notKept.empty()) {
        const std::string found = printable(g.scoreFilePath) + (save.keptReadInFull ? " is not in the form the game writes"
                                                                                       : " could not be read in full");
        if (save.keptAs.empty()) {
            g.scoreFileNote = found + ", and " + printable(save.notKept);
        } else {
            // A form remembered here is not kept again by later saves; a file with losses in
            // reading is.
            if (save.keptReadInFull)
                g.scoreFileKeptForm = save.keptForm;
            g.scoreFileNote = found + "; it is kept as " + printable(save.keptAs);
        }
    }
    updateExitNote(g, con);
}

} // namespace tallybot
