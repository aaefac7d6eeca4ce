// A save stopped or failing at any of its steps leaves the score file
// either as it was or as the new table, whole; the next save finishes the
// work and clears away what a killed one left.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"
#include "support/HeadlessRun.h"

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The tables these tests read and save are files on the disk.
DiskFiles disk;

const ScoreEntry NewEntry{200, "new", "01-01-2000  00:00:00"};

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

// A run that read the file at start-up and has ended a game.
struct GameRun {
    explicit GameRun(const std::string& path) : lastRead(readScoreFile(disk, path).table), table(lastRead)
    {
        enterEntries(table, {NewEntry});
    }
    // A save, and what the run knows of the file after it, as the game keeps it.
    ScoreSave save(const std::string& path, const FileStepHook& hook = {})
    {
        DiskFiles hooked(hook);
        ScoreSave done = saveScoreTable(hooked, path, lastRead, table);
        table = done.table;
        lastRead = done.fileTable;
        return done;
    }
    ScoreTable lastRead, table;
};

// What the file holds after a whole save of the case.
std::string savedBytes(const SaveCase& s)
{
    const ScratchDir dir;
    std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << s.oldBytes;
    return scoreFileText(GameRun(dir / "TALLYBOT.SCO").table);
}

// How many steps a whole save makes.
int stepsOfSave(const SaveCase& s)
{
    const ScratchDir dir;
    std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << s.oldBytes;
    int steps = 0;
    const ScoreSave save = GameRun(dir / "TALLYBOT.SCO").save(dir / "TALLYBOT.SCO", [&](FileStep) { return ++steps, 0; });
    EXPECT_EQ(save.error, "");
    EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), savedBytes(s)) << s.what;
    EXPECT_EQ(save.keptAs.empty(), !s.keepOld) << s.what;
    return steps;
}

} // namespace

TEST(ScoreSaveInterrupted, AFailureAtAnyStepLeavesTheOldFileAndNoLitter)
{
    for (const SaveCase& s : saveCases()) {
        const std::string newBytes = savedBytes(s);
        ASSERT_NE(newBytes.find("new"), std::string::npos) << s.what;
        const int steps = stepsOfSave(s);
        // Lock, create, write, flush, close, rename; the backup is one more
        // name (a hard link) and the new file takes the old one's mode.
        ASSERT_GE(steps, s.keepOld ? 8 : 6) << s.what;
        for (int failAt = 1; failAt <= steps; ++failAt) {
            const ScratchDir dir;
            const std::string path = dir / "TALLYBOT.SCO";
            std::ofstream(path, std::ios::binary) << s.oldBytes;
            int step = 0;
            FileStep failed = FileStep::Create;
            GameRun run(path);
            const ScoreSave save = run.save(path, [&](FileStep at) {
                if (++step != failAt)
                    return 0;
                failed = at;
                return ENOSPC;
            });
            if (failed == FileStep::Lock) {
                // A file system without locks: the save goes on as without one.
                EXPECT_EQ(save.error, "") << s.what;
                EXPECT_EQ(readWhole(path), newBytes) << s.what;
            } else {
                EXPECT_NE(save.error.find("No space left on device"), std::string::npos) << s.what << " step " << failAt;
                EXPECT_EQ(readWhole(path), s.oldBytes) << s.what << " step " << failAt;
            }
            if (fs::exists(path + ".bak")) {
                EXPECT_EQ(readWhole(path + ".bak"), s.oldBytes) << s.what << " step " << failAt;
            }
            EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{}) << s.what << " step " << failAt;

            // The run's next save tries again and succeeds, with no second backup.
            EXPECT_EQ(run.save(path).error, "");
            EXPECT_EQ(readWhole(path), newBytes);
            EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{}) << s.what << " step " << failAt;
        }
    }
}

TEST(ScoreSaveInterrupted, AProcessKilledAtAnyStepLeavesAWholeFile)
{
    for (const SaveCase& s : saveCases()) {
        const std::string newBytes = savedBytes(s);
        const int steps = stepsOfSave(s);
        // One more than the steps: killed after the last one, the save is complete.
        for (int killAt = 1; killAt <= steps + 1; ++killAt) {
            const ScratchDir dir;
            const std::string path = dir / "TALLYBOT.SCO";
            std::ofstream(path, std::ios::binary) << s.oldBytes;
            GameRun run(path);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int step = 0;
                run.save(path, [&](FileStep) {
                    if (++step == killAt)
                        _exit(0); // gone at once: no clean-up, no destructors, the lock let go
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

            // The next save (of a run that read the file as the killed one left
            // it) finishes the work and clears away what the killed one left.
            EXPECT_EQ(GameRun(path).save(path).error, "") << s.what << " killed at step " << killAt;
            EXPECT_EQ(readScoreFile(disk, path).table.entries[0], NewEntry) << s.what << " killed at step " << killAt;
            EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{}) << s.what << " killed at step " << killAt;
        }
    }
}
