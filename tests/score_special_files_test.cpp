// A score file named on the command line that is not a regular file: a
// device, a FIFO, a directory.  The game never waits on it, never reads or
// writes it, says so when it ends, and plays on with an empty table; only
// /dev/null is taken silently, as a table that is always empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/HeadlessRun.h"

using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// Plays the script with the score file in dir; a run that would hang is
// stopped after a while and gives status 124.
Outcome play(const ScratchDir& dir, const std::string& script, const std::string& scoreFile)
{
    std::ofstream(dir / "script.txt", std::ios::binary) << script;
    const std::string cmd = "cd '" + dir.path() + "' && timeout 10 '" TALLYBOT_BINARY
                            "' --headless script.txt --seed 21 --score-file '" + scoreFile +
                            "' </dev/null >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "err.txt")};
}

// Three deaths standing still (a score of 0, saved at game over), then Q,
// which saves again.
const std::string GameToTheEnd = "key enter\nwait 75\nkey q\nwait 3\n";
// The title for a second: nothing is saved.
const std::string TitleOnly = "wait 1\n";

} // namespace

TEST(ScoreFileSpecial, ADeviceAFifoOrADirectoryIsNeitherReadNorWrittenAndNothingWaits)
{
    const ScratchDir dir;
    const std::string fifo = dir / "fifo.sco";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder.sco";
    fs::create_directory(folder);
    std::ofstream(folder + "/inside", std::ios::binary) << "precious";

    const struct Case {
        std::string path;
        std::string kind; // what the note calls it
    } cases[] = {
        {"/dev/zero", "a character device"},
        {"/dev/full", "a character device"},
        {fifo, "a FIFO"},
        {folder, "a directory"},
    };
    for (const Case& c : cases) {
        const Outcome title = play(dir, TitleOnly, c.path);
        EXPECT_EQ(title.status, 0) << c.path;
        EXPECT_EQ(title.err, "tallybot: the high scores are not kept in " + c.path + ": it is " + c.kind +
                                 ", not a regular file\n");

        // A reader on the FIFO, so that a write into it would not block but show.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Outcome game = play(dir, GameToTheEnd, c.path);
        EXPECT_EQ(game.status, 0) << c.path;
        EXPECT_EQ(game.err, "tallybot: the high scores could not be saved to " + c.path + ": it is " + c.kind +
                                ", not a regular file\n");
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0) << c.path << ": something was written into the FIFO";
        ::close(reader);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(readWhole(folder + "/inside"), "precious");
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "fifo.sco" || name == "folder.sco" || name.find(".txt") != std::string::npos) << name;
    }
}

TEST(ScoreFileSpecial, DevNullIsAnEmptyTableThatTakesEverySaveSilently)
{
    const ScratchDir dir;
    for (const std::string& script : {TitleOnly, GameToTheEnd}) {
        const Outcome run = play(dir, script, "/dev/null");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_FALSE(fs::exists("/dev/null.lock"));
    EXPECT_FALSE(fs::exists("/dev/null.bak"));
}
