// The terminal across a whole run: suspended and resumed from a shell, and
// given back before the hand-over to the menu program when the player quits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

// Fast enough that a whole game standing still is over in a moment.
constexpr double QuickClockRate = StandStillRate;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

TEST(TerminalLifecycle, CtrlZSuspendsWithTheTerminalRestoredAndFgRepaints)
{
    // An interactive shell with job control, as a player has: Ctrl-Z stops
    // the game's process group and fg brings it back.
    PtyRun run(25, 80);
    run.startCommand({"bash", "--norc", "--noprofile", "-i"}, "xterm-256color", {{"PS1", "$ "}});
    // Each marker is worked out by the shell, so the echo of the typed line
    // does not count as the answer.
    run.send("stty -g > before.txt; echo READY-$((1+1))\r");
    ASSERT_TRUE(run.readUntil("READY-2")) << run.output;
    run.send(std::string("'") + TALLYBOT_BINARY + "' --no-sound\r");
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...")) << run.output;

    const std::size_t beforeStop = run.output.size();
    run.send("\x1a");
    ASSERT_TRUE(run.readUntil("Stopped", beforeStop)) << run.output.substr(beforeStop);
    run.send("stty -g > stopped.txt; echo STOPPED-$((2+2))\r");
    ASSERT_TRUE(run.readUntil("STOPPED-4", beforeStop));
    EXPECT_EQ(trimmed(readWhole(run.file("stopped.txt"))), trimmed(readWhole(run.file("before.txt"))));

    const std::size_t beforeResume = run.output.size();
    run.send("fg\r");
    // Resumed, the whole screen is drawn again.
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...", beforeResume)) << run.output.substr(beforeResume);
    ASSERT_TRUE(run.readUntil("Press any key to begin.", beforeResume));

    const std::size_t beforeEnd = run.output.size();
    run.send("\x03");
    ASSERT_TRUE(run.readUntil("\x1b[?1049l", beforeEnd)); // the game has let the terminal go
    run.send("stty -g > after.txt; echo ENDED-$((3+3))\r");
    ASSERT_TRUE(run.readUntil("ENDED-6", beforeEnd)) << run.output.substr(beforeEnd);
    EXPECT_EQ(trimmed(readWhole(run.file("after.txt"))), trimmed(readWhole(run.file("before.txt"))));
    run.send("exit\r");
    run.waitExit();
}

TEST(TerminalLifecycle, NoGameTimePassesWhileSuspended)
{
    PtyRun run(25, 80);
    run.startCommand({"bash", "--norc", "--noprofile", "-i"}, "xterm-256color", {{"PS1", "$ "}});
    run.send("echo READY-$((1+1))\r");
    ASSERT_TRUE(run.readUntil("READY-2")) << run.output;
    // At 40 times real time, with glyphs in UTF-8 so that the screen can be
    // read back from the output.
    const std::size_t beforeGame = run.output.size();
    run.send(std::string("TALLYBOT_TEST_CLOCK_RATE=40 LC_ALL=C.UTF-8 '") + TALLYBOT_BINARY +
             "' --no-sound --seed 1\r");
    ASSERT_TRUE(run.readUntil("Press any key to begin.", beforeGame)) << run.output.substr(beforeGame);
    const std::size_t game = run.output.find("\x1b[?1049h", beforeGame);
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Move with the arrow keys", beforeGame));
    run.readFor(0.125); // some 5 s of play: the monsters are on their way
    // Stopped just after a frame, while the game sleeps until its next tick.
    ASSERT_NE(run.readNextFrame(), std::string::npos);
    const std::size_t beforeStop = run.output.size();
    run.send("\x1a");
    ASSERT_TRUE(run.readUntil("Stopped", beforeStop)) << run.output.substr(beforeStop);
    const std::size_t left = run.output.find("\x1b[?1049l", beforeStop);
    ASSERT_NE(left, std::string::npos);
    TerminalModel shown(25, 80);
    shown.feed(std::string_view(run.output).substr(game, left - game));
    const std::string before = shown.text();

    // 16 s of game time at this rate, were the clock running.
    run.readFor(0.4);
    const std::size_t beforeResume = run.output.size();
    run.send("fg\r");
    // Resumed, the game repaints the whole screen, beginning with an erase.
    ASSERT_TRUE(run.readUntil("\x1b[?1049h", beforeResume));
    const std::size_t entered = run.output.find("\x1b[?1049h", beforeResume);
    ASSERT_TRUE(run.readUntil("\x1b[2J", entered));
    const std::size_t erase = run.output.find("\x1b[2J", entered);
    ASSERT_TRUE(run.readUntil(std::string(FrameEnd), erase));
    const std::size_t repainted = run.output.find(FrameEnd, erase) + FrameEnd.size();
    shown.feed(std::string_view(run.output).substr(left, repainted - left));
    EXPECT_EQ(withoutPellets(shown.text()), withoutPellets(before)) << "the game went on from another time than it stopped at";

    const std::size_t beforeEnd = run.output.size();
    run.send("\x03");
    // The shell's line only once the game has let the terminal go: sent at
    // once, it may reach the game, still reading keys, before its signal.
    ASSERT_TRUE(run.readUntil("\x1b[?1049l", beforeEnd));
    run.send("echo ENDED-$((3+3))\r");
    ASSERT_TRUE(run.readUntil("ENDED-6", beforeEnd)) << run.output.substr(beforeEnd);
    run.send("exit\r");
    run.waitExit();
}

TEST(TerminalLifecycle, QuittingGivesTheTerminalBackThenHandsOverToTheMenuProgram)
{
    // A stand-in for the menu program records the terminal it is handed.
    PtyRun run(24, 80);
    const ScratchDir bin("bin");
    {
        std::ofstream script(bin / "BACKMENU");
        script << "#!/bin/sh\nstty -g > handover.txt\necho MENU-STARTED\n";
    }
    ::chmod((bin / "BACKMENU").c_str(), 0755);
    Environment env = clockRate(QuickClockRate);
    env.emplace_back("PATH", bin.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    run.startCommand({TALLYBOT_BINARY, "--no-sound", "--seed", "1"}, "xterm-256color", env);
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    // Standing still, the monsters take the three lives in about 80 s of
    // game time.
    ASSERT_TRUE(run.readUntil("Game over.", 0, 60)) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    const std::size_t beforeQuit = run.output.size();
    run.send("q");
    ASSERT_TRUE(run.readUntil("So long... 'Tally' you later!", beforeQuit));
    ASSERT_TRUE(run.readUntil("MENU-STARTED", beforeQuit)) << run.output.substr(beforeQuit);
    const int status = run.waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The alternate screen was left before the menu program started.
    const std::size_t menu = run.output.find("MENU-STARTED", beforeQuit);
    const std::size_t left = run.output.rfind("\x1b[?1049l", menu);
    EXPECT_TRUE(left != std::string::npos && left > beforeQuit);
    expectSameSettings(run.settings(), run.before);
    // What the menu program was handed is what the terminal was at the start.
    const std::string handed = trimmed(readWhole(run.file("handover.txt")));
    EXPECT_FALSE(handed.empty());
    const std::string now = trimmed([&] {
        std::string out;
        if (FILE* p = ::popen(("stty -g < " + run.deviceName()).c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        return out;
    }());
    EXPECT_EQ(handed, now);
}
