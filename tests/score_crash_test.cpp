// A save stopped or failing at any of its steps leaves the score file
// either as it was or as the new table, whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "scores/ScoreStore.h"
#include "support/HeadlessRun.h"

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

ScoreTable tableWith(double score, const std::string& name)
{
    ScoreTable t;
    t.entries[0] = {score, name, "01-01-2000  00:00:00"};
    return t;
}

// The files in dir other than the score file and its backup.
std::vector<std::string> strayFiles(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "TALLYBOT.SCO" && name != "TALLYBOT.SCO.bak")
            out.push_back(name);
    }
    return out;
}

struct SaveCase {
    const char* what;
    std::string oldBytes; // what the file holds before the save
    bool keepOld;         // the save first keeps it as a backup
};

std::vector<SaveCase> saveCases()
{
    // A large unreadable file makes the backup copy take several writes.
    const std::string big = "not a number\r\n" + std::string(200000, 'x') + "\r\n";
    return {
        {"replace a good file", scoreFileText(tableWith(100, "old")), false},
        {"keep a bad file first", big, true},
    };
}

// How many steps a whole save makes.
int stepsOfSave(const SaveCase& s)
{
    const ScratchDir dir;
    std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << s.oldBytes;
    int steps = 0;
    const std::string error = writeScoreFile(dir / "TALLYBOT.SCO", tableWith(200, "new"), s.keepOld,
                                             [&](FileStep) { return ++steps, 0; });
    EXPECT_EQ(error, "");
    return steps;
}

} // namespace

TEST(ScoreSaveInterrupted, AFailureAtAnyStepLeavesTheOldFileAndNoLitter)
{
    const std::string newBytes = scoreFileText(tableWith(200, "new"));
    for (const SaveCase& s : saveCases()) {
        const int steps = stepsOfSave(s);
        // Create, write, flush, close, rename; the backup's copy has as many and more writes.
        ASSERT_GE(steps, s.keepOld ? 12 : 5) << s.what;
        for (int failAt = 1; failAt <= steps; ++failAt) {
            const ScratchDir dir;
            const std::string path = dir / "TALLYBOT.SCO";
            std::ofstream(path, std::ios::binary) << s.oldBytes;
            int step = 0;
            const std::string error = writeScoreFile(path, tableWith(200, "new"), s.keepOld,
                                                     [&](FileStep) { return ++step == failAt ? ENOSPC : 0; });
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << s.what << " step " << failAt;
            EXPECT_EQ(readWhole(path), s.oldBytes) << s.what << " step " << failAt;
            if (fs::exists(path + ".bak")) {
                EXPECT_EQ(readWhole(path + ".bak"), s.oldBytes) << s.what << " step " << failAt;
            }
            EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{}) << s.what << " step " << failAt;

            // The next save tries again and succeeds.
            EXPECT_EQ(writeScoreFile(path, tableWith(200, "new"), s.keepOld), "");
            EXPECT_EQ(readWhole(path), newBytes);
        }
    }
}

TEST(ScoreSaveInterrupted, AProcessKilledAtAnyStepLeavesAWholeFile)
{
    const std::string newBytes = scoreFileText(tableWith(200, "new"));
    for (const SaveCase& s : saveCases()) {
        const int steps = stepsOfSave(s);
        // One more than the steps: killed after the last one, the save is complete.
        for (int killAt = 1; killAt <= steps + 1; ++killAt) {
            const ScratchDir dir;
            const std::string path = dir / "TALLYBOT.SCO";
            std::ofstream(path, std::ios::binary) << s.oldBytes;
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int step = 0;
                writeScoreFile(path, tableWith(200, "new"), s.keepOld, [&](FileStep) {
                    if (++step == killAt)
                        _exit(0); // gone at once: no clean-up, no destructors
                    return 0;
                });
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));

            const std::string now = readWhole(path);
            EXPECT_TRUE(now == s.oldBytes || now == newBytes) << s.what << " killed at step " << killAt;
            if (killAt > steps) {
                EXPECT_EQ(now, newBytes) << s.what;
            }
            // The backup, once there, is whole; the new file never stands without it.
            if (s.keepOld && now == newBytes) {
                EXPECT_TRUE(fs::exists(path + ".bak")) << s.what << " killed at step " << killAt;
            }
            if (fs::exists(path + ".bak")) {
                EXPECT_EQ(readWhole(path + ".bak"), s.oldBytes) << s.what << " killed at step " << killAt;
            }
        }
    }
}
