#pragma once
// The score file's format and its reading and writing, apart from the game
// state: 30 lines ended by CR LF, three per place (score, name, stamp).
#include <cstddef>
#include <string>

#include "game/scores/ScoreTable.h"
#include "pc/Files.h"

namespace tallybot {

// Longest line kept when reading; the rest of a longer line is skipped.
// Everything the game writes fits: names and stamps are kept to this
// length, and a score is kept to what can be written back in it.
constexpr std::size_t MaxScoreLine = 255;

// The most of a file that is read: far more than any table takes, so that
// only a file that is not a table is cut.
constexpr std::size_t MaxScoreFileBytes = 64 * 1024;

// The largest score the file can hold: its line is MaxScoreLine long.
double largestScore();

struct LoadedScores {
    enum class Status {
        Missing,    // no file (or /dev/null): ten empty entries
        Exact,      // read in full, and saving the table writes the same bytes back
        Partial,    // read, but a save would not give back what the file holds
        Unreadable, // a file, but it could not be read
        NotRegular, // not a regular file: never read, never written
    };
    Status status = Status::Missing;
    ScoreTable table;
    std::string problem; // what was wrong, for Partial, Unreadable and NotRegular
    // Nothing the file holds was lost in reading: no score that is not a
    // number or too large to write, no line cut, no part left unread.  A
    // Partial file read in full is only in another form than the game's.
    bool readInFull = true;
};

// The file's bytes for a table.
std::string scoreFileText(const ScoreTable& table);

// The table a read of a score file gives.  Scores are taken in the file's
// order as the whole numbers the game writes, those too large to write back
// cut to largestScore(); names and stamps verbatim (only the line end is
// dropped), lines cut at MaxScoreLine.  A score line that is not a number
// gives an empty entry.
LoadedScores scoresRead(const FileRead& file);

// Reads a score file through files: at most MaxScoreFileBytes, and only of
// a regular file.
LoadedScores readScoreFile(Files& files, const std::string& path);

// What a save of the all-time table came to.
struct ScoreSave {
    std::string error;   // empty when the file was written
    ScoreTable table;    // the table to show from now on
    ScoreTable fileTable; // the table as the file holds it, as far as known
    std::string keptAs;  // where the file found was kept before it was replaced
    std::string notKept; // why the file found was replaced without being kept
    bool keptReadInFull = true; // that file was only in another form
    std::string keptForm;       // what was wrong with that file (LoadedScores::problem)
};

// Saves the all-time table to path through files without losing what other
// runs of the game saved there since this one read it: under the file's
// lock, the file is read again and the entries of table beyond lastRead
// (those this run has entered since it last read or wrote the file) are
// entered into it, and that is written.  A file that cannot be read in full
// is kept first, as path + ".bak" or the first of ".bak.1", ".bak.2" ...
// that is free.
// keptForm: a form of the file (LoadedScores::problem) that has been kept
// already; a file found in that form, read in full, is not kept again.
ScoreSave saveScoreTable(Files& files, const std::string& path, const ScoreTable& lastRead, const ScoreTable& table,
                         const std::string& keptForm = {});

} // namespace tallybot
