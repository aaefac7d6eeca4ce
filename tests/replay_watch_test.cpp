// Watching a replay in a terminal: the title and the row under the screen
// say what is shown, at what speed, the game time and how it ends; a replay
// cut short ends at its last event with a word; a file that is no replay
// is named in the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "hosts/terminal/TerminalTitle.h"
#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot;
using namespace tallybot::testing;

// A run of two games recorded headless into dir/game.rep; its lines.
std::string recordGames(const ScratchDir& dir)
{
    const std::string script = readWhole(std::string(TALLYBOT_SOURCE_DIR) + "/tests/regression/play-again.script");
    const HeadlessResult r = runHeadless(script, "--seed 13 --record game.rep", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return readWhole(dir / "game.rep");
}

// The replay shown in a pty of the given size, at the given speed, on a
// clock five times as fast as real time: what it says of its speed is the
// replay's own, and it gets there in a fifth of the time.
void watch(PtyRun& pty, const std::string& replay, const char* speed, const char* term = "xterm-256color")
{
    Environment env = clockRate(5);
    env.emplace_back("LC_ALL", "C.UTF-8");
    pty.start(term, {"--replay", replay, "--replay-speed", speed}, env);
}

// Feeds frames to the model until the row shows text or the time is up.
bool showsOnRow(PtyRun& pty, TerminalModel& model, std::size_t& fed, int row, const std::string& text,
                double seconds = 10)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (model.row(row).find(text) == std::string::npos) {
        if (Clock::now() > end)
            return false;
        pty.readFor(0.05);
        model.feed(std::string_view(pty.output).substr(fed));
        fed = pty.output.size();
    }
    return true;
}

TEST(TerminalTitle, OnlyTerminalsThatTakeATitleGetOne)
{
    for (const char* term : {"xterm", "xterm-256color", "tmux-256color", "screen.xterm-256color", "rxvt-unicode",
                             "alacritty", "foot", "xterm-kitty", "st-256color", "vte-256color"})
        EXPECT_TRUE(terminalHasTitle(term)) << term;
    for (const char* term : {"linux", "vt100", "vt220", "dumb", "", "ansi", "cons25"})
        EXPECT_FALSE(terminalHasTitle(term)) << term;
    // Control characters cannot end the sequence early.
    EXPECT_EQ(titleSequence("a\x07" "b\x1b\\c\n"), "\x1b[22;0t\x1b]0;ab\\c\x07");
}

TEST(ReplayWatch, TheTitleAndTheRowUnderTheScreenSayWhatIsShownAndHowItEnds)
{
    ScratchDir dir("watch");
    recordGames(dir);
    PtyRun pty(25, 80);
    watch(pty, dir / "game.rep", "2");
    TerminalModel model(25, 80);
    std::size_t fed = 0;
    ASSERT_TRUE(showsOnRow(pty, model, fed, 25, "Replay at 2x   game time 0:0")) << model.text();
    EXPECT_NE(model.row(25).find("   Ctrl-C ends it   " + (dir / "game.rep").substr(0, 30)), std::string::npos)
        << model.row(25);
    EXPECT_EQ(model.title(), "tallybot: replay of " + (dir / "game.rep") + " at 2x - Ctrl-C ends it");
    // The game time goes on, and the screen above stays the game's.
    ASSERT_TRUE(showsOnRow(pty, model, fed, 25, "game time 0:05", 10)) << model.row(25);
    EXPECT_NE(model.row(3).find("Hi Score:"), std::string::npos) << model.text();

    pty.send("\x03");
    const int exit = pty.waitExit();
    ASSERT_TRUE(WIFEXITED(exit)) << exit;
    EXPECT_EQ(WEXITSTATUS(exit), 130);
    model.feed(std::string_view(pty.output).substr(fed));
    EXPECT_EQ(model.title(), "") << "the title it found, put back";
    expectSameSettings(pty.settings(), pty.before);
}

TEST(ReplayWatch, NoStatusRowInA24RowWindowAndNoTitleWhereTheTerminalHasNone)
{
    ScratchDir dir("watch");
    recordGames(dir);
    const struct {
        const char* what;
        int rows;
        const char* term;
        bool status, title;
    } cases[] = {
        {"24 rows", 24, "xterm-256color", false, true},
        {"the Linux console", 25, "linux", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun pty(c.rows, 80);
        watch(pty, dir / "game.rep", "2", c.term);
        ASSERT_TRUE(pty.readUntil("Hi Score:", 0, 20)) << pty.output;
        pty.readFor(0.25); // 2.5 s of the replay: every frame would have a status row
        EXPECT_EQ(pty.output.find("Replay at 2x") != std::string::npos, c.status);
        EXPECT_EQ(pty.output.find("\x1b]0;") != std::string::npos, c.title);
        pty.send("\x03");
        pty.waitExit();
    }
}

TEST(ReplayWatch, AReplayCutShortEndsAtItsLastEventWithAWord)
{
    ScratchDir dir("watch");
    const std::string replay = recordGames(dir);
    // The file cut a dozen lines after the first game's end, as a run killed
    // there leaves it.
    const std::size_t secondGame = replay.find("\ng ");
    ASSERT_NE(secondGame, std::string::npos);
    std::size_t cut = secondGame + 1;
    for (int line = 0; line < 12; ++line)
        cut = replay.find('\n', cut) + 1;
    std::ofstream(dir / "cut.rep") << replay.substr(0, cut);
    const int lines = static_cast<int>(std::count(replay.begin(), replay.begin() + static_cast<long>(cut), '\n'));

    PtyRun pty(25, 80);
    watch(pty, dir / "cut.rep", "20");
    const int exit = pty.waitExit(30);
    ASSERT_TRUE(WIFEXITED(exit)) << exit;
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    EXPECT_NE(pty.output.find("tallybot: " + (dir / "cut.rep") + ": " + std::to_string(lines + 1) +
                              ": the replay ends here, cut short: shown up to its last event"),
              std::string::npos)
        << pty.output.substr(pty.output.size() > 400 ? pty.output.size() - 400 : 0);
    EXPECT_EQ(pty.output.find("parted"), std::string::npos);
    expectSameSettings(pty.settings(), pty.before);
}

TEST(ReplayWatch, AFileThatIsNoReplayIsNamedInTheMessage)
{
    ScratchDir dir("watch");
    std::ofstream(dir / "notes.txt") << "hello\n";
    PtyRun pty(25, 80);
    watch(pty, dir / "notes.txt", "1");
    const int exit = pty.waitExit();
    ASSERT_TRUE(WIFEXITED(exit)) << exit;
    EXPECT_EQ(WEXITSTATUS(exit), 2);
    EXPECT_NE(pty.output.find("tallybot: " + (dir / "notes.txt") + ": 1: not a tallybot replay"), std::string::npos)
        << pty.output;
}

} // namespace
