// Replays recorded by an earlier version of the program still verify, and
// --verify says the same of each of their games, after a note of the
// version and the format that made the replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using tallybot::testing::readWhole;

namespace {

// Each test parameter names a pair of files in this folder: a .rep replay and a .verify file with
// the lines expected for it. The test runs the built program on the replay through the shell,
// makes the expected note from the replay's own first two lines, and then compares the rest of the
// output line by line with the .verify file.
const fs::path KeptDir = fs::path(TALLYBOT_SOURCE_DIR) / "tests" / "replays";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class KeptReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptReplay, VerifiesWithTheLinesItGaveThen)
{
    const std::string rep = (KeptDir / (GetParam() + ".rep")).string();
    // Standard error joins standard output here, so the note and the game lines are counted
    // together and any extra message breaks the line count below.
    const std::string cmd = "'" TALLYBOT_BINARY "' --verify '" + rep + "' 2>&1";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;

    // The header's first two lines: "tallybot-replay FORMAT", "program PROGRAM".
    const std::vector<std::string> header = lines(readWhole(rep));
    ASSERT_GE(header.size(), 2u);
    ASSERT_EQ(header[0].rfind("tallybot-replay ", 0), 0u) << header[0];
    ASSERT_EQ(header[1].rfind("program ", 0), 0u) << header[1];
    // 8 and 16 are the lengths of the prefixes just checked: "program tallybot 1.0.0" gives
    // "tallybot 1.0.0", and "tallybot-replay 2" gives "2".
    const std::string note = rep + ": made by " + header[1].substr(8) + " (replay format " + header[0].substr(16) +
                             "); this is tallybot " TALLYBOT_VERSION;

    const std::vector<std::string> then = lines(readWhole((KeptDir / (GetParam() + ".verify")).string()));
    const std::vector<std::string> now = lines(out);
    ASSERT_FALSE(then.empty());
    // This has to stop the test on failure, because the loop below reads now[i + 1] for each line
    // of then.
    ASSERT_EQ(now.size(), then.size() + 1) << out;
    EXPECT_EQ(now[0], note);
    // A line may have gained a name since: "game 1: score 170, level 1" also matches when followed
    // by `, name "First"`, but by nothing else.
    for (std::size_t i = 0; i < then.size(); ++i)
        EXPECT_TRUE(now[i + 1] == then[i] || now[i + 1].rfind(then[i] + ", name \"", 0) == 0)
            << "now:  " << now[i + 1] << "\nthen: " << then[i];
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptReplay,
                         ::testing::Values("terminal", "play-again", "score-file-valid", "name-entry"),
                         [](const ::testing::TestParamInfo<std::string>& kept) {
                             // GoogleTest takes no hyphen in a parameter's name, so "play-again"
                             // becomes "play_again".
                             std::string name = kept.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
