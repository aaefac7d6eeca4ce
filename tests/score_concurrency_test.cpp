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
#include <thread>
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

// Threads of one program that save at once (as the score server's do), two
// to each of two tables in one directory, each make their new files under
// names of their own and wait for each other's lock, so that no save is
// lost.  Under ThreadSanitizer this also shows that they share nothing
// unguarded.
TEST(ScoreFileShared, ThreadsSavingAtOnceKeepEveryEntry)
{
    constexpr int Threads = 4;
    constexpr int Tables = 2;
    constexpr int SavesEach = 25;
    const ScratchDir dir;
    const auto tablePath = [&](int t) { return dir / ("TABLE" + std::to_string(t % Tables) + ".SCO"); };
    std::vector<std::string> errors(Threads);
    std::vector<std::thread> savers;
    for (int t = 0; t < Threads; ++t)
        savers.emplace_back([&, t] {
            const std::string path = tablePath(t);
            for (int s = 0; s < SavesEach; ++s) {
                // Each save enters one new score, higher than any before it
                // on its table, into the table as this thread last saw it.
                const ScoreTable lastRead = readScoreFile(disk, path).table;
                ScoreTable table = lastRead;
                enterEntries(table, {{static_cast<double>(1000 + s * Threads + t), "thread " + std::to_string(t),
                                      "01-01-2000  00:00:00"}});
                const ScoreSave save = saveScoreTable(disk, path, lastRead, table);
                if (!save.error.empty())
                    errors[t] += save.error + "\n";
            }
        });
    for (std::thread& saver : savers)
        saver.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(errors[t], "") << "thread " << t;
    // Each table keeps the ten best of the fifty entered on it.
    for (int table = 0; table < Tables; ++table) {
        std::vector<double> entered;
        for (int t = table; t < Threads; t += Tables)
            for (int s = 0; s < SavesEach; ++s)
                entered.push_back(1000 + s * Threads + t);
        std::sort(entered.rbegin(), entered.rend());
        const ScoreTable kept = readScoreFile(disk, tablePath(table)).table;
        for (int place = 0; place < 10; ++place)
            EXPECT_EQ(kept.entries[place].score, entered[place]) << "table " << table << ", place " << place + 1;
    }
}
