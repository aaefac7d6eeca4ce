#pragma once
// The command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/OptionTable.h"
#include "pc/Host.h"
#include "pc/PlayKeys.h"

namespace tallybot {

struct Options {
    std::optional<std::string> headlessScript; // a file, or "-" for standard input
    std::optional<std::uint32_t> seed;
    std::optional<DisplayKind> display; // none: as the display found (auto)
    bool noSound = false;
    PlayKeys keys = PlayKeys::Pc; // --keys: letters that stand for the arrows in play
    std::string wavPath;
    std::string soundLogPath;
    std::string scoreFile = "TALLYBOT.SCO";
    bool scoreFileNamed = false; // by --score-file or the environment, not the default
    std::string recordPath;                // --record: write a replay of the run there
    std::optional<std::string> replayPath; // --replay: show the run a replay holds
    std::optional<std::string> verifyPath; // --verify: check a replay and print its games
    double replaySpeed = 1;                // --replay-speed: how much faster than it was played
    bool window = false;                   // --window: play in a desktop window
    std::string submitUrl;                 // --submit URL: post a replay to a score server
    std::string submitPath;                // --submit URL FILE: the replay to post (else --record's)
    bool json = false;                     // --json: print the server's answer to --submit as it is
    bool help = false;
    bool version = false;
};

struct OptionsParse {
    Options options;
    std::string error; // empty when the command line is good
};

// scoreFileFromEnvironment: the value of ScoreFileVariable, which names the
// score file when --score-file does not (empty when it is not set).
OptionsParse parseOptions(const std::vector<std::string>& args, const std::string& scoreFileFromEnvironment = {});
std::string usageText();
// The table the command line is read through and --help is made from.
const OptionTable<Options>& optionTable();
// What --version prints, every line ended.
extern const char* const VersionText;
extern const char* const ScoreFileVariable;

} // namespace tallybot
