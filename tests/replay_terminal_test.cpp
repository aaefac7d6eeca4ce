// Replays in a real terminal: a game recorded in a pseudo-terminal, with a
// suspension and a window too small in the middle of it, verifies; a replay
// shown in the terminal plays the recorded run, pays the player's keys no
// heed and hands over to nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result run(const std::string& dir, const std::string& args)
{
    const std::string cmd = "cd '" + dir + "' && unset TALLYBOT_SCORE_FILE && '" TALLYBOT_BINARY "' " + args +
                            " </dev/null >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir + "/out.txt"), readWhole(dir + "/err.txt")};
}

TEST(ReplayTerminal, AGameRecordedInATerminalThroughASuspensionAndAShrinkVerifies)
{
    // A shell with job control, so that Ctrl-Z stops the game and fg resumes it.
    PtyRun pty(25, 80);
    pty.startCommand({"bash", "--norc", "--noprofile", "-i"}, "xterm-256color", {{"PS1", "$ "}});
    pty.send("echo READY-$((1+1))\r");
    ASSERT_TRUE(pty.readUntil("READY-2")) << pty.output;
    const std::size_t start = pty.output.size();
    pty.send(std::string("TALLYBOT_TEST_CLOCK_RATE=100 LC_ALL=C.UTF-8 '") + TALLYBOT_BINARY +
             "' --no-sound --seed 1 --record game.rep\r");
    ASSERT_TRUE(pty.readUntil("Press any key to begin.", start)) << pty.output.substr(start);
    pty.send("\r");
    ASSERT_TRUE(pty.readUntil("Move with the arrow keys", start));
    for (const std::string& key : {Left, Left, Right, Right, Right, Left}) {
        pty.send(key);
        pty.readFor(0.005); // some 0.5 s of play
    }

    const std::size_t beforeStop = pty.output.size();
    pty.send("\x1a");
    ASSERT_TRUE(pty.readUntil("Stopped", beforeStop)) << pty.output.substr(beforeStop);
    pty.readFor(0.2);
    const std::size_t beforeResume = pty.output.size();
    pty.send("fg\r");
    ASSERT_TRUE(pty.readUntil("\x1b[?1049h", beforeResume));
    pty.send(Left);
    pty.readFor(0.05);

    const std::size_t beforeShrink = pty.output.size();
    pty.resize(20, 70);
    ASSERT_TRUE(pty.readUntil("Please enlarge the window", beforeShrink));
    pty.send(Right); // a key typed meanwhile waits in the buffer
    pty.readFor(0.2);
    pty.resize(25, 80);

    // Standing still until the game is over; a name, then Q.
    ASSERT_TRUE(pty.readUntil("Enter your name", beforeShrink, 60)) << pty.output.substr(beforeShrink);
    pty.send("Zed\r");
    ASSERT_TRUE(pty.readUntil("Game over.", beforeShrink, 10));
    const std::size_t beforeQuit = pty.output.size();
    pty.send("q");
    ASSERT_TRUE(pty.readUntil("So long", beforeQuit));
    // The terminal given back, the shell asks again.
    ASSERT_TRUE(pty.readUntil("\x1b[?1049l", beforeQuit));
    ASSERT_TRUE(pty.readUntil("$ ", pty.output.find("\x1b[?1049l", beforeQuit)));
    pty.send("echo ENDED-$((3+3))\r");
    ASSERT_TRUE(pty.readUntil("ENDED-6", beforeQuit, 10)) << pty.output.substr(beforeQuit);
    pty.send("exit\r");
    pty.waitExit();

    const std::string replay = readWhole(pty.file("game.rep"));
    EXPECT_EQ(replay.rfind("tallybot-replay 2\n", 0), 0u) << replay;
    EXPECT_NE(replay.find("\nk 0 enter\n"), std::string::npos) << replay;
    EXPECT_NE(replay.find(" run BACKMENU saved "), std::string::npos) << replay;
    EXPECT_LT(replay.size(), 20000u);
    const std::string table = readWhole(pty.playerTable());
    const std::string score = table.substr(table.find_first_not_of(' '), table.find(' ', 1) - 1);

    const Result verified = run(pty.file(""), "--verify game.rep");
    EXPECT_EQ(verified.status, 0) << verified.err << "\n" << replay;
    EXPECT_EQ(verified.out, "game 1: score " + score + ", level 1, name \"Zed\"\n");
    EXPECT_EQ(verified.err, "");
    EXPECT_NE(table.find("Zed\r\n"), std::string::npos);
}

TEST(ReplayTerminal, AReplayShownInATerminalPlaysTheRecordedRunAndHandsOverToNothing)
{
    // Two games recorded headless, with a name for each.  The listing stays
    // 20 s of game time (200 ms at the speed below): a terminal host that
    // runs behind its clock draws only the screens it catches up with, and
    // the recorded 0.3 s are 3 ms here, which a busy machine can miss.
    ScratchDir dir("replay");
    std::string recipe = readWhole(std::string(TALLYBOT_SOURCE_DIR) + "/tests/regression/play-again.script");
    const std::string listing = "key H\nwait 0.3\n";
    ASSERT_NE(recipe.find(listing), std::string::npos);
    recipe.replace(recipe.find(listing), listing.size(), "key H\nwait 20\n");
    std::ofstream(dir / "game.script") << recipe;
    const Result recorded = run(dir.path(), "--headless game.script --seed 13 --record game.rep");
    ASSERT_EQ(recorded.status, 0) << recorded.err;

    // A menu program that says so when it is started.
    const ScratchDir bin("bin");
    {
        std::ofstream script(bin / "BACKMENU");
        script << "#!/bin/sh\necho HANDED-OVER > " << (dir / "handed-over") << "\n";
    }
    ::chmod((bin / "BACKMENU").c_str(), 0755);
    const std::string path = bin.path() + ":" + std::getenv("PATH");

    PtyRun pty(25, 80);
    pty.start("xterm-256color", {"--replay", dir / "game.rep", "--replay-speed", "10"},
              {{"TALLYBOT_TEST_CLOCK_RATE", "10"}, {"PATH", path}, {"LC_ALL", "C.UTF-8"}});
    // The recorded run pressed Enter at once, and the title never asked.
    // (The notice under the frame may come and go between two frames at
    // this speed, so the score line tells that the game is on.)
    ASSERT_TRUE(pty.readUntil("Hi Score:", 0, 20)) << pty.output;
    // The player's keys take no part: the replay's do.  Both names come
    // in the listing, drawn at once.
    pty.send("xyz" + Left + "\r");
    ASSERT_TRUE(pty.readUntil("All-Time Best TALLYBOTS:", 0, 20)) << pty.output.substr(pty.output.size() - 600);
    ASSERT_TRUE(pty.readUntil("Second", pty.output.find("All-Time Best"), 5));
    pty.send("q");
    const int status = pty.waitExit(20);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(pty.output.find("First", pty.output.find("All-Time Best")), std::string::npos);
    EXPECT_NE(pty.output.find("So long"), std::string::npos);
    EXPECT_EQ(readWhole(dir / "handed-over"), "") << "a replay never hands over";
    EXPECT_FALSE(std::ifstream(pty.playerTable()).good()) << "nor touches the player's table";
    EXPECT_FALSE(std::ifstream(pty.file("TALLYBOT.SCO")).good());
    expectSameSettings(pty.settings(), pty.before);

    // A replay that parts says so once the terminal is the user's again.
    std::string altered = readWhole(dir / "game.rep");
    const std::size_t g = altered.find("\ng ");
    altered.replace(altered.find(' ', g + 3) + 1, 0, "9");
    std::ofstream(dir / "game.rep", std::ios::binary) << altered;
    PtyRun parted(25, 80);
    parted.start("xterm-256color", {"--replay", dir / "game.rep", "--replay-speed", "10"},
                 {{"TALLYBOT_TEST_CLOCK_RATE", "10"}});
    const int partedStatus = parted.waitExit(20);
    EXPECT_EQ(WEXITSTATUS(partedStatus), 3);
    const std::size_t left = parted.output.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(parted.output.find(": the run parted from the replay here: game 1 ends with score 170", left),
              std::string::npos)
        << parted.output.substr(left);
}

} // namespace
