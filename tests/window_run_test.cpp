// The real binary in a window on a virtual X server: its title screen as
// the X server shows it against the same headless state, a game played
// with keys typed through the X server (xdotool), closed from the desktop;
// and without a display, a clear refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/Options.h"
#include "support/HeadlessRun.h"
#include "support/VgaPicture.h"
#include "support/Xvfb.h"

namespace {

using namespace tallybot;
using namespace tallybot::testing;
using namespace std::chrono_literals;

// tallybot --window ARGS in dir, its output in dir/out.txt and dir/err.txt;
// the player's table is dir/data/tallybot/TALLYBOT.SCO.
class WindowRun {
public:
    WindowRun(const std::string& dir, const std::vector<std::string>& args, double clockRate = 1)
    {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::freopen("out.txt", "w", stdout);
        ::freopen("err.txt", "w", stderr);
        ::unsetenv("TALLYBOT_SCORE_FILE");
        // The player's data directory in dir, never the one of whoever runs the tests.
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        if (clockRate != 1)
            ::setenv("TALLYBOT_TEST_CLOCK_RATE", std::to_string(clockRate).c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(TALLYBOT_BINARY), const_cast<char*>("--window")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ~WindowRun()
    {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status, or -1 when it has not ended within the time.
    int waitExit(std::chrono::milliseconds within = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (status_ < 0 && std::chrono::steady_clock::now() < end) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The window named title, once it is there (0 if it never comes).
Window awaitWindow(XDesktop& desktop, std::chrono::milliseconds within = 10s, const std::string& title = "TALLYBOT")
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (const Window w = desktop.find(title))
            return w;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// xdotool, as a desktop's keyboard: "key --window W Return" and the like.
void xdotool(const std::string& args)
{
    ASSERT_TRUE(onPath("xdotool")) << "xdotool is needed (bash tools/deps.sh window)";
    // In a UTF-8 locale, whatever the test's own, so that it types letters
    // beyond ASCII.
    ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 xdotool " + args).c_str()), 0) << args;
}

// Begins the game in the window TALLYBOT once it is there (Return at the
// title); the window, or 0 when it never comes.
Window beginGame(XDesktop& desktop)
{
    const Window w = awaitWindow(desktop);
    if (w != 0) {
        std::this_thread::sleep_for(300ms);
        xdotool("key --window " + std::to_string(w) + " Return");
    }
    return w;
}

// Another run's lock on the table at path, held while it lives; opened()
// tells when the game opens the lock file, which it does once it saves.
class HeldLock {
public:
    explicit HeldLock(const std::string& table)
        : lock_(::open((table + ".lock").c_str(), O_RDONLY | O_CREAT, 0666)), watch_(::inotify_init1(IN_NONBLOCK))
    {
        held_ = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0 && watch_ >= 0 &&
                ::inotify_add_watch(watch_, (table + ".lock").c_str(), IN_OPEN) >= 0;
    }
    ~HeldLock()
    {
        ::close(watch_);
        ::close(lock_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }
    // Whether the lock file is opened within the time.
    bool opened(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        char events[4096];
        while (std::chrono::steady_clock::now() < end) {
            if (::read(watch_, events, sizeof events) > 0)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    int lock_;
    int watch_;
    bool held_ = false;
};

// tallybot --window ARGS run by the shell in dir after the words of env,
// its output in dir/out.txt and dir/err.txt; its exit status, -1 for a signal.
int windowCommand(const ScratchDir& dir, const std::string& env, const std::string& args)
{
    const std::string cmd =
        "cd '" + dir.path() + "' && " + env + " '" TALLYBOT_BINARY "' --window " + args + " 2>err.txt >out.txt";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(WindowRun, TheOptionGoesWithEveryPlayButHeadlessAndVerify)
{
    EXPECT_TRUE(parseOptions({"--window"}).options.window);
    EXPECT_FALSE(parseOptions({}).options.window);
    EXPECT_EQ(parseOptions({"--window", "--seed", "3", "--display=mono", "--no-sound", "--wav", "w", "--sound-log", "l",
                            "--score-file", "t", "--record", "r"})
                  .error,
              "");
    EXPECT_EQ(parseOptions({"--window", "--replay", "r", "--replay-speed", "2"}).error, "");
    EXPECT_EQ(parseOptions({"--window", "--keys=wasd"}).error, "");
    EXPECT_EQ(parseOptions({"--window=yes"}).error, "option '--window' takes no value");
    EXPECT_EQ(parseOptions({"--window", "--headless", "s"}).error, "--window does not go with --headless or --verify");
    EXPECT_EQ(parseOptions({"--verify", "v", "--window"}).error, "--window does not go with --headless or --verify");
    EXPECT_NE(usageText().find("--window"), std::string::npos);
}

TEST(WindowRun, WithoutADisplayItSaysSoAndSuggestsTheTerminal)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        const char* command;
    };
    const Case cases[] = {
        {"no display at all", "env -u DISPLAY -u WAYLAND_DISPLAY"},
        {"a display that is not there", "env -u WAYLAND_DISPLAY DISPLAY=:65000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windowCommand(dir, c.command, "--no-sound"), 1);
        const std::string err = readWhole(dir / "err.txt");
        EXPECT_NE(err.find("tallybot: cannot open a window"), std::string::npos) << err;
        EXPECT_NE(err.find("run tallybot without --window"), std::string::npos) << err;
        EXPECT_EQ(readWhole(dir / "out.txt"), "");
    }
}

TEST(WindowRun, AReplayShownSaysSoInTheTitle)
{
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    std::filesystem::copy_file(TALLYBOT_SOURCE_DIR "/tests/replays/name-entry.rep", dir / "shown.rep");
    WindowRun run(dir.path(), {"--no-sound", "--replay", "shown.rep", "--replay-speed", "2"});
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = awaitWindow(desktop, 10s, "TALLYBOT \xe2\x80\x94 replay of shown.rep at 2x");
    ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
    EXPECT_EQ(desktop.find("TALLYBOT"), 0u) << "one window, named for the replay";
    // Closed once the replay is under way, as a watcher would close it.
    std::this_thread::sleep_for(1s);
    desktop.close(w);
    EXPECT_EQ(run.waitExit(), 128 + SIGHUP) << readWhole(dir / "err.txt");
}

TEST(WindowRun, AVideoDriverThatShowsNothingIsSaid)
{
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    std::filesystem::copy_file(TALLYBOT_SOURCE_DIR "/tests/replays/name-entry.rep", dir / "shown.rep");
    struct Case {
        const char* driver;
        const char* said; // on standard error, or empty for nothing
        // SDL's offscreen driver loads its graphics libraries and unloads them
        // before the program ends, so a leak check under the sanitizers can
        // neither name nor leave out what they keep: none is made of it.
        const char* environment;
    };
    const Case cases[] = {
        {"dummy", "tallybot: SDL_VIDEODRIVER=dummy: the window is shown nowhere, nothing will be seen\n", ""},
        {"offscreen", "tallybot: SDL_VIDEODRIVER=offscreen: the window is shown nowhere, nothing will be seen\n",
         "LSAN_OPTIONS=detect_leaks=0 "},
        {"x11", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const int status = windowCommand(dir, c.environment + std::string("SDL_VIDEODRIVER=") + c.driver,
                                         "--no-sound --replay shown.rep --replay-speed 1000");
        const std::string err = readWhole(dir / "err.txt");
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err, c.said);
    }
}

TEST(WindowRun, AnOutputThatIsThePlayersTableIsRefusedBeforeAnythingIsWritten)
{
    ScratchDir dir;
    const std::string table = " 100 \r\nsomeone\r\n01-01-2000  00:00:00\r\n";
    std::filesystem::create_directories(dir / "data/tallybot");
    std::ofstream(dir / "data/tallybot/TALLYBOT.SCO", std::ios::binary) << table;
    EXPECT_EQ(windowCommand(dir,
                            "env -u TALLYBOT_SCORE_FILE -u WAYLAND_DISPLAY DISPLAY=:65000 XDG_DATA_HOME='" +
                                dir / "data" + "'",
                            "--no-sound --record data/tallybot/TALLYBOT.SCO"),
              1);
    const std::string err = readWhole(dir / "err.txt");
    EXPECT_NE(err.find("the replay of --record 'data/tallybot/TALLYBOT.SCO' is the score file"), std::string::npos) << err;
    EXPECT_EQ(readWhole(dir / "data/tallybot/TALLYBOT.SCO"), table);
}

TEST(WindowRun, TheTitleOnTheXServerIsTheHeadlessTitleDotForDot)
{
    TALLYBOT_START_XVFB(x, 1000, 800); // room for scale 1 only
    const HeadlessResult headless = runHeadless("wait 3\nscreen\nattrs\npalette\n", "--seed 1");
    ASSERT_EQ(headless.status, 0) << headless.err;
    TextScreen title;
    loadDumps(headless, title);

    ScratchDir dir;
    WindowRun run(dir.path(), {"--seed", "1", "--no-sound"});
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = awaitWindow(desktop);
    ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
    // The title stands still from its first half second on: the window is
    // looked at until it shows it, in either blink phase, or the time is up.
    const std::vector<std::uint32_t> lit = vgaDots(title, true);
    const std::vector<std::uint32_t> dark = vgaDots(title, false);
    bool shown = false;
    std::string litAt, darkAt;
    for (const auto end = std::chrono::steady_clock::now() + 5s; !shown && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = desktop.capture(w, width, height);
        ASSERT_EQ(width, 720);
        ASSERT_EQ(height, 540);
        shown = showsDots(pixels, width, height, lit, litAt) || showsDots(pixels, width, height, dark, darkAt);
    }
    EXPECT_TRUE(shown) << "the lit phase differs at " << litAt << ", the dark at " << darkAt;
    desktop.close(w);
    EXPECT_EQ(run.waitExit(), 128 + SIGHUP) << readWhole(dir / "err.txt");
}

TEST(WindowRun, AGamePlayedWithKeysIsScoredNamedAndKeptWhenTheWindowCloses)
{
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    // 100 times as fast as real time: a game whose player stops soon ends.
    // The table where a player's game keeps it, as in the terminal.
    constexpr double Rate = 100;
    const auto gameSeconds = [](double seconds) { return std::chrono::duration<double>(seconds / Rate); };
    WindowRun run(dir.path(), {"--seed", "1", "--no-sound", "--record", "run.rep"}, Rate);
    const std::string tableFile = dir / "data/tallybot/TALLYBOT.SCO";
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = awaitWindow(desktop);
    ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
    const std::string window = " --window " + std::to_string(w) + " ";
    std::this_thread::sleep_for(gameSeconds(15));
    xdotool("key" + window + "Return");
    std::this_thread::sleep_for(gameSeconds(15)); // the intro tune, and some play
    for (const char* key : {"Left", "Left", "Left", "Up", "Up"}) {
        xdotool("key" + window + key);
        std::this_thread::sleep_for(gameSeconds(3));
    }
    // The monsters take every life.  The recording notes the game's end as
    // it comes, just before the game drops the keys typed so far and asks
    // for the player's name, which it then waits for.
    bool over = false;
    for (int i = 0; i < 400 && !over; ++i) {
        std::this_thread::sleep_for(50ms);
        over = readWhole(dir / "run.rep").find("\ng ") != std::string::npos;
    }
    ASSERT_TRUE(over) << readWhole(dir / "run.rep");
    // A second for the game to draw the question and wait, even in a build
    // with the sanitizers: xdotool types the letters beyond the keyboard's
    // through a keyboard mapping of the moment, which a window busy drawing
    // may read only once it is gone again.
    std::this_thread::sleep_for(1s);
    xdotool("type" + window + "'Zo\xc3\xab\xe2\x82\xac'"); // "Zoë€": CP437 has no euro sign
    xdotool("key" + window + "Return");
    std::string table;
    for (int i = 0; i < 200 && table.find("Zo") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        table = readWhole(tableFile);
    }
    EXPECT_NE(table.find("\r\nZo\x89\r\n"), std::string::npos) << "the name in CP437: " << table;

    desktop.close(w);
    EXPECT_EQ(run.waitExit(), 128 + SIGHUP) << readWhole(dir / "err.txt");
    EXPECT_EQ(readWhole(tableFile), table) << "the table stays as it was saved";
    EXPECT_FALSE(std::filesystem::exists(dir / "TALLYBOT.SCO")) << "a table in the folder the game started in";

    // The recording plays the same game out: the keys took effect.
    const std::string cmd = "'" TALLYBOT_BINARY "' --verify '" + dir / "run.rep" + "' > '" + dir / "verdict" + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string verdict = readWhole(dir / "verdict");
    EXPECT_EQ(verdict.rfind("game 1: score ", 0), 0u) << verdict;
    EXPECT_EQ(verdict.find("game 1: score 0,"), std::string::npos) << "the moves ate dots: " << verdict;
}

// How the game is asked to end while it waits for another run's lock.
struct LockWaitEnding {
    const char* what;
    int signal; // sent to the game, or 0 to close its window
    int status;
};

class WindowLockWait : public ::testing::TestWithParam<LockWaitEnding> {};

TEST_P(WindowLockWait, ASignalOrTheWindowClosedEndsTheWaitForALockAnotherRunHolds)
{
    const LockWaitEnding& ending = GetParam();
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    const std::string tableFile = dir / "TALLYBOT.SCO";
    HeldLock lock(tableFile);
    ASSERT_TRUE(lock.held());
    // Played standing still far faster than real time: the game is over,
    // and saved, soon.
    WindowRun run(dir.path(), {"--seed", "1", "--no-sound", "--score-file", tableFile}, 400);
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = beginGame(desktop);
    ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
    ASSERT_TRUE(lock.opened(30s)) << "the game never saved: " << readWhole(dir / "err.txt");
    std::this_thread::sleep_for(200ms);
    if (ending.signal != 0)
        run.signal(ending.signal);
    else
        desktop.close(w);
    // The lock is still held: a wait for it would last 10 s.
    EXPECT_EQ(run.waitExit(5s), ending.status) << readWhole(dir / "err.txt");
    const std::string err = readWhole(dir / "err.txt");
    EXPECT_NE(err.find("could not be saved to"), std::string::npos) << err;
    EXPECT_NE(err.find("the program was ended while another run of the game was saving to it"), std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(tableFile)) << "nothing is written without the lock";
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowLockWait,
                         ::testing::Values(LockWaitEnding{"SIGTERM", SIGTERM, 143}, LockWaitEnding{"SIGINT", SIGINT, 130},
                                           LockWaitEnding{"WindowClosed", 0, 129}),
                         [](const ::testing::TestParamInfo<LockWaitEnding>& ending) { return std::string(ending.param.what); });

// The last line of the file at path.
std::string lastLine(const std::string& path)
{
    std::string text = readWhole(path);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// A way the player or the system ends the window game, and the status it gives.
struct WindowEnding {
    const char* what;
    std::vector<const char*> before; // the keys typed first
    const char* key;                 // the key that ends it, or null for
    int signal;                      // the signal sent
    int status;
};

class WindowEnds : public ::testing::TestWithParam<WindowEnding> {};

TEST_P(WindowEnds, CtrlCAndSigquitEndTheGameAsInTheTerminalWithTheReplaysEndLine)
{
    const WindowEnding& ending = GetParam();
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    WindowRun run(dir.path(), {"--seed", "1", "--no-sound", "--score-file", "t.sco", "--record", "run.rep"});
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = awaitWindow(desktop);
    ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
    for (const char* key : ending.before) {
        std::this_thread::sleep_for(250ms);
        xdotool("key --window " + std::to_string(w) + " " + key);
    }
    std::this_thread::sleep_for(250ms);
    if (ending.key) {
        // Typed on the X server's keyboard, as a player types it (the
        // pointer in the window gives it the keys), not sent to the
        // window: a Ctrl sent to the window alone is not always held
        // for the key after it.
        const std::string press =
            "xdotool mousemove --window " + std::to_string(w) + " 100 100 key " + ending.key + " 2>/dev/null";
        (void)std::system(press.c_str());
    } else
        run.signal(ending.signal);
    EXPECT_EQ(run.waitExit(5s), ending.status) << readWhole(dir / "err.txt") << readWhole(dir / "run.rep");
    const std::string end = lastLine(dir / "run.rep");
    EXPECT_EQ(end.rfind("e ", 0), 0u) << end;
    EXPECT_NE(end.find(" stop " + std::to_string(ending.status)), std::string::npos) << end;
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowEnds,
                         ::testing::Values(WindowEnding{"CtrlCAtTheTitle", {}, "ctrl+c", 0, 130},
                                           WindowEnding{"CtrlCInPlay", {"Return", "Left"}, "ctrl+c", 0, 130},
                                           WindowEnding{"CtrlCWhilePaused", {"Return", "Pause"}, "ctrl+c", 0, 130},
                                           WindowEnding{"SigquitInPlay", {"Return", "Left"}, nullptr, SIGQUIT, 131}),
                         [](const ::testing::TestParamInfo<WindowEnding>& ending) { return std::string(ending.param.what); });

TEST(WindowRun, WhenTheDisplayIsLostTheGameEndsInOrderWithItsRecordingWhole)
{
    TALLYBOT_START_XVFB(x, 1000, 800);
    ScratchDir dir;
    const std::string tableFile = dir / "TALLYBOT.SCO";
    const std::string table = " 100 \r\nsomeone\r\n01-01-2000  00:00:00\r\n";
    std::ofstream(tableFile, std::ios::binary) << table;
    WindowRun run(dir.path(), {"--seed", "1", "--no-sound", "--score-file", tableFile, "--record", "run.rep"}, 50);
    {
        XDesktop desktop;
        ASSERT_TRUE(desktop.open());
        const Window w = beginGame(desktop);
        ASSERT_NE(w, 0u) << readWhole(dir / "err.txt");
        xdotool("key --window " + std::to_string(w) + " Left");
    }
    // Mid-game: the player is moving, the monsters are out.
    std::this_thread::sleep_for(1s);
    x.kill();
    EXPECT_EQ(run.waitExit(), 1);
    const std::string err = readWhole(dir / "err.txt");
    EXPECT_EQ(err, "tallybot: the display was lost\n") << "Xlib's own words, or more";
    EXPECT_EQ(readWhole(tableFile), table) << "the table stays as it was saved";

    // The recording ends with its end line: it plays out whole.
    const std::string cmd = "'" TALLYBOT_BINARY "' --verify '" + dir / "run.rep" + "' > '" + dir / "verdict" +
                            "' 2> '" + dir / "complaint" + "'";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readWhole(dir / "complaint");
    EXPECT_EQ(readWhole(dir / "complaint"), "");
}

} // namespace
