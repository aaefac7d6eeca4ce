// The real binary in a pseudo-terminal: it takes the terminal over, shows
// the title, answers resizes, and gives the terminal back exactly as it was
// however it is ended.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/TerminalHost.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

// The game at a clock rate, its glyphs in UTF-8 so that its screen can be
// read back from the output.
Environment readableGame(double rate)
{
    Environment env = clockRate(rate);
    env.emplace_back("LC_ALL", "C.UTF-8");
    return env;
}

// The screen the output shows from `from` up to `end`.
TerminalModel shownScreen(const std::string& output, std::size_t from, std::size_t end)
{
    TerminalModel model(25, 80);
    model.feed(std::string_view(output).substr(from, end - from));
    return model;
}

// Where the first whole frame written at or after `from` ends (a full
// repaint begins by erasing the screen), or npos.
std::size_t repaintEnd(PtyRun& run, std::size_t from)
{
    if (!run.readUntil("\x1b[2J", from))
        return std::string::npos;
    const std::size_t erase = run.output.find("\x1b[2J", from);
    if (!run.readUntil(std::string(FrameEnd), erase))
        return std::string::npos;
    return run.output.find(FrameEnd, erase) + FrameEnd.size();
}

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

TEST(TerminalPty, TheGameStandsStillWhileTheWindowIsTooSmall)
{
    PtyRun run(25, 80);
    run.start("xterm-256color", {"--seed", "1"}, readableGame(40));
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Move with the arrow keys"));
    run.readFor(0.125); // some 5 s of play: the monsters are on their way
    // Shrunk just after a frame, while the game sleeps until its next tick.
    ASSERT_NE(run.readNextFrame(), std::string::npos);
    const std::size_t beforeShrink = run.output.size();
    run.resize(20, 70);
    ASSERT_TRUE(run.readUntil("Please enlarge the window", beforeShrink));
    const std::size_t request = run.output.rfind("\x1b[?2026h", run.output.find("Please enlarge", beforeShrink));
    ASSERT_GE(request, beforeShrink);
    const TerminalModel before = shownScreen(run.output, 0, request);

    // 12 s of game time at this rate, were the clock running: the monsters
    // would have moved some 80 times.
    run.readFor(0.3);
    const std::size_t beforeEnlarge = run.output.size();
    EXPECT_EQ(run.output.find(FrameEnd, request + 1), run.output.rfind(FrameEnd)) << "nothing drawn meanwhile";
    run.resize(25, 80);
    const std::size_t repainted = repaintEnd(run, beforeEnlarge);
    ASSERT_NE(repainted, std::string::npos) << run.output.substr(beforeEnlarge);
    const TerminalModel after = shownScreen(run.output, 0, repainted);
    EXPECT_EQ(withoutPellets(after.text()), withoutPellets(before.text())) << "the game went on behind the request";
    EXPECT_EQ(after.row(2).substr(78), "03") << "three lives";
    EXPECT_NE(after.row(3).find("Score:  0 "), std::string::npos) << after.row(3);

    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
    expectSameSettings(run.settings(), run.before);
}

// In a window larger than the screen, the screen sits in its middle with the
// rest cleared, in every size it is given: at the start, after a resize and
// after a request to enlarge.
TEST(TerminalPty, ALargerWindowShowsTheScreenInItsMiddle)
{
    struct Size {
        int rows, columns;
    };
    PtyRun run(40, 100);
    run.start("xterm-256color", {"--seed", "1"}, readableGame(1));
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    auto expectCentred = [&](Size size, std::size_t from, std::size_t end) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        TerminalModel model(size.rows, size.columns);
        model.feed(std::string_view(run.output).substr(from, end - from));
        const int view = size.rows >= 25 ? 25 : 24;
        const int top = (size.rows - view) / 2;
        const int left = (size.columns - 80) / 2;
        const std::string blankRow(static_cast<std::size_t>(size.columns), ' ');
        for (int r = 1; r <= size.rows; ++r) {
            const std::string row = model.row(r);
            if (r <= top || r > top + 24) {
                EXPECT_EQ(row, blankRow) << "row " << r;
                continue;
            }
            EXPECT_EQ(row.substr(0, static_cast<std::size_t>(left)), std::string(static_cast<std::size_t>(left), ' '))
                << "row " << r;
        }
        const std::string title = model.text();
        const std::size_t at = title.find("Press any key to begin.");
        ASSERT_NE(at, std::string::npos) << title;
        // The title's line is centred on the 80 columns of the screen.
        const std::size_t rowStart = title.rfind('\n', at) + 1;
        EXPECT_EQ(static_cast<int>(at - rowStart), left + 28) << title;
    };
    expectCentred({40, 100}, 0, run.output.size());
    for (const Size size : {Size{60, 200}, Size{20, 60}, Size{25, 80}, Size{31, 91}}) {
        const std::size_t mark = run.output.size();
        run.resize(size.rows, size.columns);
        if (size.rows < 24) {
            ASSERT_TRUE(run.readUntil("Please enlarge the window", mark));
            continue;
        }
        const std::size_t end = repaintEnd(run, mark);
        ASSERT_NE(end, std::string::npos) << run.output.substr(mark);
        expectCentred(size, run.output.rfind("\x1b[2J", end), end);
    }
    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
    expectSameSettings(run.settings(), run.before);
}

// In play the game draws a frame every tick, and a change of the blink (the
// pellets, every 228 ms of real time) rides on the frame nearest to it: the
// terminal gets no more frames than the game has ticks, and the pellets
// still blink at their own pace.  The game runs four times as fast as real
// time, to be quick, so a tick is 41 ms.
TEST(TerminalPty, TheBlinkRidesOnTheGamesFrames)
{
    // The blink keeps to real time and the frames to the game's: 1.25 s of
    // blinking, over 10 s of play that end before the first life is lost.
    constexpr double Rate = 8;
    PtyRun run(25, 80);
    run.start("xterm-256color", {"--seed", "1"}, readableGame(Rate));
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Move with the arrow keys"));
    run.readFor(6 / Rate); // the intro tune plays out: the monsters are on their way
    const std::size_t from = run.output.size();
    const auto start = Clock::now();
    run.readFor(10 / Rate);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    TerminalModel model(25, 80);
    model.feed(std::string_view(run.output).substr(0, from));
    int frames = 0;
    int blinkOnly = 0; // frames that change the pellets and nothing else
    int unseen = 0;    // frames that change nothing on the screen
    int whole = 0;     // frames that draw everything again
    int changes = 0;
    bool shown = model.text().find(" 50 ") != std::string::npos;
    std::string rest = withoutPellets(model.text());
    for (std::size_t at = run.output.find(FrameEnd, from); at != std::string::npos;
         at = run.output.find(FrameEnd, at + 1)) {
        const std::size_t begin = run.output.rfind("\x1b[?2026h", at);
        const std::string before = model.text();
        const std::string_view frame = std::string_view(run.output).substr(begin, at + FrameEnd.size() - begin);
        model.feed(frame);
        ++frames;
        whole += frame.find("\x1b[2J") != std::string_view::npos ? 1 : 0;
        const std::string text = model.text();
        unseen += text == before ? 1 : 0;
        const bool now = text.find(" 50 ") != std::string::npos;
        const std::string others = withoutPellets(text);
        if (now != shown) {
            ++changes;
            blinkOnly += others == rest ? 1 : 0;
        }
        shown = now;
        rest = others;
    }
    const double ticks = seconds * Rate / (3 / 18.2);
    EXPECT_LE(frames, static_cast<int>(ticks) + 1) << "frames in " << seconds << " s";
    EXPECT_LE(blinkOnly, 1) << "of " << frames << " frames";
    // The monsters move and the pellets blink: no frame is sent for nothing,
    // and none is drawn whole again.
    EXPECT_EQ(unseen, 0) << "of " << frames << " frames";
    EXPECT_EQ(whole, 0);
    // A change every 228 ms, each shown with a frame within 83 ms of it.
    const double due = seconds / (16 / 70.086);
    EXPECT_GE(changes, static_cast<int>(due) - 2);
    EXPECT_LE(changes, static_cast<int>(due) + 2);
    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
}

// How many bells the output rings from `from` on; each must stand outside
// any escape sequence, after the end of a frame or another bell.
int bellsRung(const std::string& output, std::size_t from)
{
    int bells = 0;
    for (std::size_t at = output.find('\a', from); at != std::string::npos; at = output.find('\a', at + 1)) {
        ++bells;
        std::size_t before = at;
        while (before > 0 && output[before - 1] == '\a')
            --before;
        EXPECT_TRUE(before >= FrameEnd.size() && output.compare(before - FrameEnd.size(), FrameEnd.size(), FrameEnd) == 0)
            << "a bell inside a frame at " << at;
    }
    return bells;
}

TEST(TerminalPty, WithoutAnAudioDeviceEachBeepRingsTheBellOnce)
{
    PtyRun run(25, 80);
    run.start("xterm-256color", {"--seed", "1"}, clockRate(StandStillRate)); // and --no-sound
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Move with the arrow keys"));
    EXPECT_EQ(bellsRung(run.output, 0), 0) << "the intro beeps not";

    // In play: a key that steers nothing beeps once.
    const std::size_t beforeKey = run.output.size();
    run.send("a");
    ASSERT_TRUE(run.readUntil("\a", beforeKey, 2));
    run.readFor(0.1); // 40 s of game time for a second bell to come
    EXPECT_EQ(bellsRung(run.output, beforeKey), 1);

    // At the menu after the last life: a key that is no choice beeps once.
    ASSERT_TRUE(run.readUntil("Game over.", beforeKey, 60));
    const std::size_t atMenu = run.output.size();
    EXPECT_EQ(bellsRung(run.output, beforeKey), 1) << "the deaths beep not";
    run.send("x");
    ASSERT_TRUE(run.readUntil("\a", atMenu, 2));
    run.readFor(0.1);
    EXPECT_EQ(bellsRung(run.output, atMenu), 1);

    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
}

TEST(TerminalPty, APasteAtTheMenuCostsNoMoreThanTheBufferHolds)
{
    PtyRun run(25, 80);
    run.start("xterm-256color", {"--seed", "1"}, clockRate(50)); // and --no-sound
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Game over.", 0, 60));
    const std::size_t atMenu = run.output.size();

    // 10 KB of keys that are no choice: each one that reaches the buffer
    // beeps for a quarter of a second.
    run.send(std::string(10240, 'x'));
    int bells = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    do {
        bells = bellsRung(run.output, atMenu);
        run.readFor(0.1); // 5 s of game time, twenty beeps' worth
    } while (bellsRung(run.output, atMenu) != bells && Clock::now() < giveUp);
    // Fifteen keys fill the buffer; a few more get in when the game has
    // taken some while the rest of the paste is still coming in.
    EXPECT_GE(bells, 15);
    EXPECT_LE(bells, 18);

    const std::size_t beforeQuit = run.output.size();
    run.send("q");
    EXPECT_TRUE(run.readUntil("So long... 'Tally' you later!", beforeQuit, 1)) << "the game still answers";
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 0);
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
    // 400 times that.  Game over comes some 80 s of game time after the key,
    // so the fast game reaches it while the other has far to go.
    PtyRun realTime(25, 80);
    PtyRun fast(25, 80);
    realTime.start("xterm-256color", {"--seed", "1"});
    fast.start("xterm-256color", {"--seed", "1"}, clockRate(StandStillRate));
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

TEST(TerminalClock, AStoppedClockStandsStillAndGoesOnFromWhereItStopped)
{
    tallybot::GameClock clock(20);
    clock.stop(1.0);
    EXPECT_TRUE(clock.stopped());
    EXPECT_DOUBLE_EQ(clock.gameAt(1.0), 20);
    EXPECT_DOUBLE_EQ(clock.gameAt(100.0), 20) << "no time passes while stopped";
    EXPECT_EQ(clock.realAt(20.5), std::numeric_limits<double>::infinity()) << "no game time comes";
    clock.stop(50.0);
    EXPECT_DOUBLE_EQ(clock.gameAt(60.0), 20) << "stopping again changes nothing";

    clock.start(100.0);
    EXPECT_FALSE(clock.stopped());
    EXPECT_DOUBLE_EQ(clock.gameAt(100.0), 20);
    EXPECT_DOUBLE_EQ(clock.gameAt(100.5), 30);
    EXPECT_DOUBLE_EQ(clock.realAt(30), 100.5);
    clock.start(200.0);
    EXPECT_DOUBLE_EQ(clock.gameAt(100.5), 30) << "starting a running clock changes nothing";

    // Stopped and started over and over, only the running time counts.
    tallybot::GameClock real(1);
    double running = 0;
    for (int i = 0; i < 10; ++i) {
        real.stop(10.0 * i + 3);
        real.start(10.0 * i + 8);
        running += i == 0 ? 3 : 5;
        EXPECT_DOUBLE_EQ(real.gameAt(10.0 * i + 8), running) << i;
    }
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
