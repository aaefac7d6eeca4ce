// The real binary in a pseudo-terminal: it takes the terminal over, shows
// the title, answers resizes, and gives the terminal back exactly as it was
// however it is ended.
#include <gtest/gtest.h>

#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

struct Ending {
    const char* what;
    int byte;   // sent as a key, or 0
    int signal; // sent as a signal, or 0
    int status;
};

TEST(TerminalPty, EveryWayOutRestoresTheTerminal)
{
    const Ending endings[] = {
        {"Ctrl-C", 3, 0, 130},
        {"SIGTERM", 0, SIGTERM, 143},
        {"SIGHUP", 0, SIGHUP, 129},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        PtyRun run(25, 80);
        run.start();
        ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...")) << run.output;
        EXPECT_NE(run.output.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
        EXPECT_EQ(run.settings().c_lflag & (ICANON | ECHO), 0u) << "raw while playing";
        EXPECT_NE(run.settings().c_lflag & ISIG, 0u);
        if (e.byte)
            run.send(std::string(1, static_cast<char>(e.byte)));
        else
            run.signal(e.signal);
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), e.status);
        expectSameSettings(run.settings(), run.before);
        const std::size_t leave = run.output.rfind("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos) << "back to the main screen";
        const std::size_t shown = run.output.rfind("\x1b[?25h");
        EXPECT_NE(shown, std::string::npos);
        EXPECT_GT(run.output.rfind("\x1b[0m"), run.output.rfind("\x1b[?2026h")) << "colours reset after the last frame";
    }
}

TEST(TerminalPty, ResizeAsksForRoomThenShowsTheGameAgain)
{
    PtyRun run(24, 80);
    run.start("xterm");
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents..."));
    const std::size_t mark = run.output.size();
    run.resize(20, 60);
    ASSERT_TRUE(run.readUntil("Please enlarge the window", mark)) << run.output.substr(mark);
    EXPECT_NE(run.output.find("60x20", mark), std::string::npos);
    const std::size_t mark2 = run.output.size();
    run.resize(30, 100);
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...", mark2)) << run.output.substr(mark2);
    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
    expectSameSettings(run.settings(), run.before);
}

TEST(TerminalPty, TooSmallATerminalIsRefused)
{
    PtyRun run(20, 70);
    run.start();
    const int status = run.waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.output.find("70x20"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("80x24"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b["), std::string::npos) << "the terminal was left alone";
    expectSameSettings(run.settings(), run.before);
}

TEST(TerminalPty, WithoutATerminalPointsToHeadless)
{
    char dir[] = "/tmp/tallybot-notty-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err";
    const std::string command = std::string(TALLYBOT_BINARY) + " --no-sound < /dev/null > /dev/null 2> " + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    FILE* f = std::fopen(err.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_NE(std::string(line).find("--headless"), std::string::npos) << line;
}

} // namespace
