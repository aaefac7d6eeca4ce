/*
 * Reports two outputs of a run that name the same file, and settles where the player's score table
 * lives. choosePlayersTable() picks the table first and then runs the clash check on the picked
 * path, where an empty answer means no clash. The signal functions make a failed write come back
 * as an error, and put the default handling back.
 */
#include "app/Outputs.h"

#include <csignal>
#include <vector>

#include "platform/OutputFile.h"
#include "pc/Printable.h"

namespace tallybot {

std::string clashingOutputs(const Options& options)
{
    struct File {
        const char* what;
        const std::string& path;
    };
    const File files[] = {
        {"the score file", options.scoreFile},
        {"the replay of --record", options.recordPath},
        {"the WAV file of --wav", options.wavPath},
        {"the sound log of --sound-log", options.soundLogPath},
    };
    // A replay shown or verified reads and writes no score file of the player's.
    const bool scoreFileWritten = !options.replayPath && !options.verifyPath;
    // The score file must stay at index 0: a replay or verify run starts at 1 to leave it out.
    for (std::size_t i = scoreFileWritten ? 0 : 1; i < std::size(files); ++i) {
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            if (files[i].path.empty() || files[j].path.empty() || !sameOutputFile(files[i].path, files[j].path))
                continue;
            return std::string("tallybot: ") + files[j].what + " '" + printable(files[j].path) + "' is " +
                   files[i].what + (files[i].path == files[j].path ? "" : " '" + printable(files[i].path) + "'") +
                   "; nothing is written";
        }
    }
    return {};
}

std::string choosePlayersTable(const Options& options, ScoreFilePlace& table)
{
    table = {options.scoreFile, {}};
    if (!options.scoreFileNamed && !options.replayPath)
        table = playerScoreFile();
    // The check needs the path just picked, not the one in options, so it works on a changed copy.
    Options outputs = options;
    outputs.scoreFile = table.path;
    return clashingOutputs(outputs);
}

void treatWriteSignalsAsErrors()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void restoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
}

} // namespace tallybot
