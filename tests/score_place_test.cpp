// Where the game in the terminal keeps the all-time table when no file is
// named: the player's data directory, made with mode 700 on the first save,
// unless the current directory holds a table already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "app/ScoreFilePlace.h"
#include "game/scores/ScoreStore.h"
#include "platform/FileReplace.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot;
using namespace tallybot::testing;
namespace fs = std::filesystem;

TEST(ScoreFilePlace, TheDataDirectoryUnlessATableIsHere)
{
    // Expected results follow an order of precedence: a table here wins over everything, then an
    // absolute dataHome, then an absolute home with .local/share below it, then the bare file
    // name. An empty folder goes with the bare name, since there is no directory to make. Trailing
    // slashes must not double up: "/data//" gives "/data/tallybot", and the root "/" gives
    // "/tallybot".
    struct Case {
        bool tableHere;
        const char* dataHome;
        const char* home;
        const char* path;
        const char* folder;
    } cases[] = {
        {false, "", "/home/ann", "/home/ann/.local/share/tallybot/TALLYBOT.SCO", "/home/ann/.local/share/tallybot"},
        {false, "/data", "/home/ann", "/data/tallybot/TALLYBOT.SCO", "/data/tallybot"},
        {false, "/data//", "/home/ann/", "/data/tallybot/TALLYBOT.SCO", "/data/tallybot"},
        {false, "", "/home/ann/", "/home/ann/.local/share/tallybot/TALLYBOT.SCO", "/home/ann/.local/share/tallybot"},
        {false, "/", "", "/tallybot/TALLYBOT.SCO", "/tallybot"},
        // A relative XDG_DATA_HOME is not one, by the rules.
        {false, "data", "/home/ann", "/home/ann/.local/share/tallybot/TALLYBOT.SCO", "/home/ann/.local/share/tallybot"},
        // No home to go by: the current directory, as before.
        {false, "", "", "TALLYBOT.SCO", ""},
        {false, "data", "ann", "TALLYBOT.SCO", ""},
        // A table in the current directory stays the table.
        {true, "/data", "/home/ann", "TALLYBOT.SCO", ""},
        {true, "", "/home/ann", "TALLYBOT.SCO", ""},
    };
    for (const Case& c : cases) {
        // Names the row in any failure below, since all rows share the same two checks.
        SCOPED_TRACE(std::string(c.dataHome) + " | " + c.home + (c.tableHere ? " | table here" : ""));
        const ScoreFilePlace place = playerScoreFile(c.tableHere, c.dataHome, c.home);
        EXPECT_EQ(place.path, c.path);
        EXPECT_EQ(place.folder, c.folder);
    }
}

// The mask drops the file type bits but keeps set-id and sticky bits, so a comparison with 0700
// also fails if one of those is set. When stat fails, the zeroed struct makes the result 0 and the
// test goes on.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An empty string from makeFolders means success; otherwise it returns the message that says what
// went wrong.
TEST(MakeFolders, MakesTheMissingOnesForThePlayerAloneAndLeavesTheOthers)
{
    ScratchDir scratch("folders");
    const fs::path top = scratch.path();
    fs::create_directory(top / "there");
    fs::permissions(top / "there", fs::perms(0755));
    // The umask belongs to the whole process, so the old one is kept and put back before the
    // checks. Under 022 a folder requested with 0777 would come out as 0755, so finding 0700 shows
    // that the mode does not come from the umask.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(makeFolders((top / "there/a/b/").string()), "");
    EXPECT_EQ(makeFolders((top / "there/a/b").string()), "") << "once more: nothing to do";
    ::umask(077 | mask);
    EXPECT_EQ(makeFolders((top / "strict").string()), "");
    ::umask(mask);
    EXPECT_EQ(modeOf(top / "there"), 0755u) << "left as it was";
    EXPECT_EQ(modeOf(top / "there/a"), 0700u);
    EXPECT_EQ(modeOf(top / "there/a/b"), 0700u);
    EXPECT_EQ(modeOf(top / "strict"), 0700u);

    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // next call.
    std::ofstream(top / "file") << "x";
    EXPECT_NE(makeFolders((top / "file").string()).find("is not a folder"), std::string::npos);
    // Here the plain file is a parent, not the target, and the message differs from the one above.
    EXPECT_NE(makeFolders((top / "file/below").string()).find("cannot make the folder"), std::string::npos);
}

// A game in the terminal, stood still to its end on a fast clock: its end
// saves the all-time table.
void playToGameOver(PtyRun& run, const Environment& env, const std::vector<std::string>& options = {})
{
    Environment all = clockRate(StandStillRate);
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> args{"--seed", "1"};
    args.insert(args.end(), options.begin(), options.end());
    run.start("xterm-256color", args, all);
    // A failed ASSERT returns from this helper only; the caller's own checks still run.
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Game over.", 0, 60));
    run.send("q");
    // Waiting for the exit comes before the callers look at the disk, so they see what the
    // finished process left there.
    const int status = run.waitExit(20);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Shows the last 500 characters at most. Without the size test, 300 characters of output would
    // make the unsigned subtraction wrap and substr throw.
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.output.substr(run.output.size() > 500 ? run.output.size() - 500 : 0);
}

TEST(ScoreFilePlace, TheTerminalGameSavesInTheDataDirectoryOrInTheTableHere)
{
    {
        SCOPED_TRACE("HOME only");
        PtyRun run(25, 80);
        playToGameOver(run, {});
        EXPECT_TRUE(fs::is_regular_file(run.playerTable()));
        EXPECT_EQ(modeOf(fs::path(run.playerTable()).parent_path()), 0700u);
        EXPECT_FALSE(fs::exists(run.file("TALLYBOT.SCO"))) << "the current directory gets none";
    }
    {
        SCOPED_TRACE("XDG_DATA_HOME");
        PtyRun run(25, 80);
        // Nothing here makes the data folder first, so the game has to create both it and the
        // tallybot folder inside.
        playToGameOver(run, {{"XDG_DATA_HOME", run.file("data")}});
        EXPECT_TRUE(fs::is_regular_file(run.file("data/tallybot/TALLYBOT.SCO")));
        EXPECT_FALSE(fs::exists(run.file(".local")));
    }
    {
        SCOPED_TRACE("a table in the current directory");
        PtyRun run(25, 80);
        // An empty file is enough to count as a table here. The game then overwrites it with the
        // text of a default ScoreTable, so this run is expected to add no entry of its own.
        std::ofstream(run.file("TALLYBOT.SCO")) << "";
        playToGameOver(run, {});
        EXPECT_EQ(readWhole(run.file("TALLYBOT.SCO")), scoreFileText(ScoreTable{}));
        EXPECT_FALSE(fs::exists(run.file(".local")));
    }
}

TEST(ScoreFilePlace, AFolderThatCannotBeMadeIsSaidAtTheEndAndTheRecordedRunVerifies)
{
    PtyRun run(25, 80);
    // A plain file named data blocks the creation of data/tallybot, as in the file/below case of
    // the MakeFolders test. The helper still expects exit status 0: a failed save is reported, but
    // does not make the game fail.
    std::ofstream(run.file("data")) << "a file where the folder would go";
    playToGameOver(run, {{"XDG_DATA_HOME", run.file("data")}}, {"--record", run.file("run.rep")});
    EXPECT_NE(run.output.find("tallybot: the high scores could not be saved to " + run.file("data") +
                              "/tallybot/TALLYBOT.SCO: cannot make the folder " + run.file("data") + "/tallybot"),
              std::string::npos)
        << run.output.substr(run.output.size() > 500 ? run.output.size() - 500 : 0);
    // The save that stopped at the folder is in the recording: a replay,
    // which makes no folders, fails that save as the run did.
    const std::string verify = "'" TALLYBOT_BINARY "' --verify '" + run.file("run.rep") + "' >/dev/null 2>&1";
    // The result is a wait status, not an exit code, so it is taken apart with the same macros as
    // the game's own status.
    const int status = std::system(verify.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readWhole(run.file("run.rep"));
}

} // namespace
