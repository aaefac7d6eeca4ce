// The real binary in a pseudo-terminal: it takes the terminal over, shows
// the title, answers resizes, and gives the terminal back exactly as it was
// however it is ended.
#include <gtest/gtest.h>

#include <limits>

#include "platform/terminal/TerminalHost.h"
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
    const ScratchDir dir("notty");
    const std::string err = dir / "err";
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

TEST(TerminalPty, TheTestClockRateRunsAWholeGameAheadOfRealTime)
{
    // The same game twice at once, standing still: one in real time, one at
    // 50 times that.  Game over comes some 80 s of game time after the key,
    // so the fast game reaches it while the other has far to go.
    PtyRun realTime(25, 80);
    PtyRun fast(25, 80);
    realTime.start("xterm-256color", {"--seed", "1"});
    fast.start("xterm-256color", {"--seed", "1"}, clockRate(50));
    ASSERT_TRUE(realTime.readUntil("Press any key to begin.")) << realTime.output;
    ASSERT_TRUE(fast.readUntil("Press any key to begin.")) << fast.output;
    realTime.send("\r");
    fast.send("\r");

    ASSERT_TRUE(fast.readUntil("Game over.", 0, 60)) << fast.output.substr(fast.output.size() > 2000 ? fast.output.size() - 2000 : 0);
    // The real-time game, given a moment to write what it has, is still
    // playing, and ends as any game does.
    EXPECT_FALSE(realTime.readUntil("Game over.", 0, 0.1));
    for (PtyRun* run : {&realTime, &fast}) {
        run->send("\x03");
        const int status = run->waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 130);
        expectSameSettings(run->settings(), run->before);
    }
}

TEST(TerminalClock, TheRateIsAPositiveDecimalNumberAndOtherwiseOne)
{
    struct Case {
        const char* text;
        double rate;
    } cases[] = {
        {nullptr, 1},  {"", 1},       {"20", 20},    {"2.5", 2.5}, {".5", 0.5},   {"7.", 7},
        {"0", 1},      {"0.0", 1},    {"-3", 1},     {"+3", 1},    {" 3", 1},     {"3 ", 1},
        {"1e3", 1},    {"inf", 1},    {"nan", 1},    {"0x10", 1},  {"1.2.3", 1},  {".", 1},
        {"fast", 1},   {"20x", 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(tallybot::clockRateFromText(c.text), c.rate) << (c.text ? c.text : "(unset)");
    // Too many digits to be a finite number.
    EXPECT_DOUBLE_EQ(tallybot::clockRateFromText(std::string(400, '9').c_str()), 1);
}

TEST(TerminalClock, GameTimeRunsAtTheRateAndKeepsToRealTimeAtOne)
{
    const tallybot::GameClock fast(20);
    EXPECT_DOUBLE_EQ(fast.gameAt(0), 0);
    EXPECT_DOUBLE_EQ(fast.gameAt(1.5), 30);
    EXPECT_DOUBLE_EQ(fast.realAt(30), 1.5);
    EXPECT_DOUBLE_EQ(fast.realAt(fast.gameAt(0.123)), 0.123);

    // At rate 1 both ways are the identity to the last bit, so that a game
    // in real time sleeps and wakes exactly as it would without a rate.
    const tallybot::GameClock real(1);
    for (double t : {0.0, 1e-9, 0.1, 1.0 / 3, 3 / 18.2, 12345.678, std::numeric_limits<double>::max()}) {
        EXPECT_EQ(real.gameAt(t), t);
        EXPECT_EQ(real.realAt(t), t);
    }
}

} // namespace
