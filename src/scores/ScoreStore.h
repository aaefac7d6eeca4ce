#pragma once
// The score file's format and its reading and writing, apart from the game
// state: 30 lines ended by CR LF, three per place (score, name, stamp).
#include <cstddef>
#include <string>

#include "platform/FileReplace.h"
#include "scores/ScoreTable.h"

namespace tallybot {

// Longest line kept when reading; the rest of a longer line is skipped.
constexpr std::size_t MaxScoreLine = 255;

struct LoadedScores {
    enum class Status {
        Missing, // no file: ten empty entries
        Exact,   // read in full, and saving the table writes the same bytes back
        Partial, // read, but a save would not give back what the file holds
        Unreadable,
    };
    Status status = Status::Missing;
    ScoreTable table;
    std::string problem; // what was wrong, for Partial and Unreadable
};

// The file's bytes for a table.
std::string scoreFileText(const ScoreTable& table);

// Reads a score file.  Scores are taken in the file's order; names and
// stamps verbatim (only the line end is dropped), lines cut at MaxScoreLine.
// A score line that is not a number gives an empty entry.
LoadedScores readScoreFile(const std::string& path);

// Writes the table to path as a whole new file.  With keepOld, the file
// now at path is first kept as path + ".bak".  Empty on success, otherwise
// why it failed; path then still holds what it held before.
std::string writeScoreFile(const std::string& path, const ScoreTable& table, bool keepOld,
                           const FileStepHook& hook = {});

} // namespace tallybot
