// Several copies of the game on one score file, each reading it at start-up
// and saving at the end of its game: every entry one of them enters is in
// the file afterwards, and what each one shows is the table as merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"
#include "support/HeadlessRun.h"
#include "support/ScoredGame.h"

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
using tallybot::testing::earlierTable;
using tallybot::testing::gameEndingWithName;
using tallybot::testing::GameScore;
namespace fs = std::filesystem;

namespace {

// The tables these tests read and save are files on the disk.
DiskFiles disk;

// Starts the game on a script with the score file; its id.
pid_t startGame(const std::string& dir, const std::string& script, const std::string& scoreFile,
                const std::string& errFile)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || ::chdir(dir.c_str()) != 0)
        _exit(125);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::execl(TALLYBOT_BINARY, TALLYBOT_BINARY, "--headless", script.c_str(), "--seed", "11", "--score-file",
            scoreFile.c_str(), static_cast<char*>(nullptr));
    _exit(126);
}

} // namespace

TEST(ScoreFileShared, EightGamesSavingAtOnceKeepEveryEntry)
{
    constexpr int Rounds = 50;
    constexpr int Games = 8;
    const ScratchDir dir;
    const std::string path = dir / "TALLYBOT.SCO";
    for (int g = 0; g < Games; ++g)
        std::ofstream(dir / ("game" + std::to_string(g) + ".txt"), std::ios::binary)
            << gameEndingWithName("player " + std::to_string(g));

    int kept = 0;
    std::string lossy; // the rounds that lost an entry
    for (int round = 0; round < Rounds; ++round) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << scoreFileText(earlierTable());
        std::vector<pid_t> games;
        for (int g = 0; g < Games; ++g)
            games.push_back(startGame(dir.path(), "game" + std::to_string(g) + ".txt", path,
                                      dir / ("err" + std::to_string(g) + ".txt")));
        for (int g = 0; g < Games; ++g) {
            ASSERT_GT(games[g], 0);
            int status = 0;
            ASSERT_EQ(waitpid(games[g], &status, 0), games[g]);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", game " << g;
            EXPECT_EQ(readWhole(dir / ("err" + std::to_string(g) + ".txt")), "") << "round " << round;
        }

        // The eight new entries, each once, in the order they were saved,
        // then the two best of the earlier ones.
        const LoadedScores now = readScoreFile(disk, path);
        ASSERT_EQ(now.status, LoadedScores::Status::Exact) << "round " << round;
        std::set<std::string> names;
        for (int place = 0; place < Games; ++place) {
            const ScoreEntry& e = now.table.entries[place];
            if (e.score == GameScore && e.name.rfind("player ", 0) == 0 && e.stamp == "01-01-2000  00:00:29")
                names.insert(e.name);
        }
        kept += static_cast<int>(names.size());
        const bool whole = names.size() == std::size_t(Games) && now.table.entries[8] == earlierTable().entries[0] &&
                           now.table.entries[9] == earlierTable().entries[1];
        if (!whole)
            lossy += "round " + std::to_string(round) + ": " + std::to_string(names.size()) + " of " +
                     std::to_string(Games) + " kept\n";
    }
    EXPECT_EQ(kept, Rounds * Games) << lossy;
    // Nothing left beside the file: no new file and no lock.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "TALLYBOT.SCO" || name.find(".txt") != std::string::npos) << name;
    }
}
