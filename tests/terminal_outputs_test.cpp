// The terminal game and what lies around it: terminals without colours,
// outputs that fail or wait (a pipe whose reader leaves, a file size limit,
// a FIFO nobody reads), the exit status that says so, and Ctrl-C on a
// terminal that is not the program's controlling terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

// The parameters of every SGR sequence (CSI ... m) in the output.
std::set<int> sgrParameters(const std::string& out)
{
    std::set<int> found;
    for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
        std::size_t end = at + 2;
        while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';'))
            ++end;
        if (end >= out.size() || out[end] != 'm')
            continue;
        const std::string params = out.substr(at + 2, end - at - 2);
        std::size_t from = 0;
        while (from <= params.size()) {
            const std::size_t semi = std::min(params.find(';', from), params.size());
            found.insert(semi > from ? std::stoi(params.substr(from, semi - from)) : 0);
            from = semi + 1;
        }
    }
    return found;
}

bool anyColour(const std::set<int>& sgr)
{
    for (const int p : sgr)
        if ((p >= 30 && p <= 49) || (p >= 90 && p <= 107))
            return true;
    return false;
}

// Fast enough that a whole game standing still is over in a moment.
constexpr double QuickClockRate = StandStillRate;

// The game's own environment at QuickClockRate, with a PATH where no menu
// program is found.
Environment quickGameWithoutMenu()
{
    Environment env = clockRate(QuickClockRate);
    env.emplace_back("PATH", "/usr/bin:/bin");
    return env;
}

// Plays the game standing still in the pty until it is over, then quits.
void playToTheEndAndQuit(PtyRun& run)
{
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Game over.", 0, 60));
    run.send("q");
}

// The terminal given back as it was: main screen, settings.
void expectTerminalRestored(const PtyRun& run)
{
    const std::size_t entered = run.output.rfind("\x1b[?1049h");
    const std::size_t left = run.output.rfind("\x1b[?1049l");
    EXPECT_TRUE(entered == std::string::npos || (left != std::string::npos && left > entered)) << "left in the alternate screen";
    expectSameSettings(run.settings(), run.before);
}

struct Headless {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string err;
};

// The game headless on the script in dir, with the arguments after it;
// before the program starts, setUp runs in the child (redirections, limits).
template <class SetUp>
Headless headless(const ScratchDir& dir, const std::string& script, const std::vector<std::string>& args,
                  SetUp setUp)
{
    std::ofstream(dir / "script.txt", std::ios::binary) << script;
    const std::string errFile = dir / "err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0)
            ::_exit(125);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        setUp();
        std::vector<std::string> all{TALLYBOT_BINARY, "--headless", "script.txt", "--seed", "1"};
        all.insert(all.end(), args.begin(), args.end());
        tallybot::testing::execProgram(all);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readWhole(errFile)};
}

// Makes fd the write end of a pipe whose reader has gone.
void pipeWithoutReader(int fd)
{
    int p[2];
    if (::pipe(p) != 0)
        ::_exit(125);
    ::close(p[0]);
    ::dup2(p[1], fd);
}

// A game that plays some 10 s: sound, keys, a replay that grows.
const std::string SomePlay = "key enter\nwait 4\nkey left\nwait 3\nkey up\nwait 3\nscreen\n";

} // namespace

TEST(TerminalOutputs, AnEntryWithoutColoursGetsTheMonochromeDisplay)
{
    // vt100 is in every terminfo database and lists no colours; xterm, the
    // control, lists 8.
    const struct {
        const char* term;
        bool colours;
    } cases[] = {{"vt100", false}, {"xterm", true}};
    for (const auto& c : cases) {
        PtyRun run(25, 80);
        run.start(c.term);
        ASSERT_TRUE(run.readUntil("Press any key to begin.")) << c.term;
        run.readFor(0.2);
        const std::set<int> sgr = sgrParameters(run.output);
        EXPECT_EQ(anyColour(sgr), c.colours) << c.term;
        if (!c.colours) {
            EXPECT_TRUE(sgr.count(7) || sgr.count(1) || sgr.count(4)) << c.term << ": drawn with attributes";
        }
        run.send("\x03");
        const int status = run.waitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << c.term;
    }
}

TEST(HeadlessOutputs, AFailedWriteIsSaidAndEndsWithStatusOneNeverWithASignal)
{
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        void (*setUp)();
        std::string said;
    } cases[] = {
        {"--record into a pipe whose reader has gone", {"--record", "/dev/fd/3"}, [] { pipeWithoutReader(3); },
         "the replay could not be written whole"},
        {"dumps into a pipe whose reader has gone", {}, [] { pipeWithoutReader(1); },
         "the dumps could not be written whole"},
        {"--wav past the file size limit", {"--wav", "out.wav"},
         [] {
             const rlimit limit{4096, 4096};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "cannot write the WAV file"},
        {"--sound-log past the file size limit", {"--sound-log", "out.log"},
         [] {
             const rlimit limit{200, 200};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "cannot write the sound log"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir("writes");
        const Headless run = headless(dir, SomePlay, c.args, c.setUp);
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
    }
}

TEST(HeadlessOutputs, AnOutputThatIsTheScoreFileOrAnotherOutputIsRefused)
{
    const std::string table = " 100 \r\nsomeone\r\n01-01-2000  00:00:00\r\n";
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"--record naming the score file", {"--record", "TALLYBOT.SCO"}, "the replay of --record 'TALLYBOT.SCO' is the score file"},
        {"--wav through a link to the score file", {"--wav", "link"}, "the WAV file of --wav 'link' is the score file 'TALLYBOT.SCO'"},
        {"--sound-log by another name", {"--sound-log", "./TALLYBOT.SCO"}, "is the score file"},
        {"--wav and --sound-log, neither there yet", {"--wav", "new.out", "--sound-log", "../" + std::string() + "DIR/new.out"},
         "the sound log of --sound-log"},
        {"--record and --wav", {"--record", "new.out", "--wav", "new.out"}, "the WAV file of --wav 'new.out' is the replay of --record"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir("clash");
        std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << table;
        ASSERT_EQ(::symlink("TALLYBOT.SCO", (dir / "link").c_str()), 0);
        std::vector<std::string> args = c.args;
        const std::string name = dir.path().substr(dir.path().rfind('/') + 1);
        for (std::string& a : args)
            if (a.find("DIR") != std::string::npos)
                a.replace(a.find("DIR"), 3, name);
        args.insert(args.end(), {"--score-file", "TALLYBOT.SCO"});
        const Headless run = headless(dir, SomePlay, args, [] {});
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), table) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "new.out")) << c.what;
    }
}

TEST(TerminalOutputs, APipeWhoseReaderLeavesOrAFileSizeLimitIsAWriteErrorWithTheTerminalGivenBack)
{
    const struct Case {
        const char* what;
        std::string command; // run by bash, with the game as $0
        std::string said;
    } cases[] = {
        {"--record into a pipe", "exec \"$0\" --no-sound --record /dev/fd/3 3> >(exec true)",
         "the replay could not be written whole"},
        {"--wav past ulimit -f", "ulimit -f 1; exec \"$0\" --no-sound --wav out.wav", "cannot write the WAV file"},
    };
    for (const Case& c : cases) {
        PtyRun run(25, 80);
        // The WAV file gets every moment of game time, which at 50 times
        // real time even a build with the sanitizers makes in time.
        run.startCommand({"bash", "-c", c.command, TALLYBOT_BINARY}, "xterm-256color", clockRate(50));
        ASSERT_TRUE(run.readUntil("Press any key to begin.")) << c.what << ": " << run.output;
        run.readFor(0.2); // the reader of the pipe has gone by now
        run.send("\r");
        ASSERT_TRUE(run.readUntil("Move with the arrow keys")) << c.what;
        for (const char* key : {"\x1b[D", "\x1b[A", "\x1b[C"}) {
            run.send(key);
            run.readFor(0.1);
        }
        run.send("\x03");
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 130) << c.what;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.what;
        expectTerminalRestored(run);
    }
}

TEST(TerminalOutputs, AFifoNobodyReadsIsOpenedBeforeTheTerminalIsTakenAndCtrlCEndsTheWait)
{
    for (const char* option : {"--wav", "--sound-log", "--record"}) {
        PtyRun run(25, 80);
        ASSERT_EQ(::mkfifo(run.file("fifo").c_str(), 0600), 0);
        run.start("xterm-256color", {option, "fifo"});
        run.readFor(0.25); // the game takes the terminal within milliseconds of its start
        EXPECT_EQ(run.output.find("\x1b[?1049h"), std::string::npos) << option << ": the terminal was taken";
        run.send("\x03");
        const int status = run.waitExit(5);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << option;
        expectTerminalRestored(run);
    }
}

TEST(TerminalOutputs, ARecordingNotWrittenEndsWithStatusOneWithoutAMenuProgram)
{
    // (A replay that cannot be written is refused before the game starts.)
    for (const char* option : {"--wav", "--sound-log"}) {
        PtyRun run(25, 80);
        run.startCommand({TALLYBOT_BINARY, "--no-sound", "--seed", "1", option, "no-such-directory/out"},
                         "xterm-256color", quickGameWithoutMenu());
        playToTheEndAndQuit(run);
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 1) << option << ": " << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
        EXPECT_NE(run.output.find("no-such-directory/out"), std::string::npos) << option;
        expectTerminalRestored(run);
    }
}

TEST(TerminalOutputs, CtrlCEndsTheGameOnATerminalThatIsNotTheControllingOne)
{
    PtyRun run(25, 80);
    run.withoutControllingTerminal();
    run.start();
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\x03");
    const int status = run.waitExit(5);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    expectTerminalRestored(run);
}

TEST(TerminalOutputs, ASignalEndsTheWaitForALockAnotherRunHolds)
{
    const struct {
        const char* what;
        int byte;   // sent as a key, or 0
        int signal; // sent as a signal, or 0
        int status;
    } endings[] = {{"Ctrl-C", 3, 0, 130}, {"SIGTERM", 0, SIGTERM, 143}};
    for (const auto& ending : endings) {
        PtyRun run(25, 80);
        // Another run holds the lock of the score file the game will make.
        const std::string lockPath = run.file("TALLYBOT.SCO.lock");
        const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT, 0666);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        // Told when the game opens the lock file: it is then in its save.
        const int watch = ::inotify_init1(IN_NONBLOCK);
        ASSERT_GE(::inotify_add_watch(watch, lockPath.c_str(), IN_OPEN), 0);

        run.startCommand({TALLYBOT_BINARY, "--no-sound", "--seed", "1", "--score-file", run.file("TALLYBOT.SCO")},
                         "xterm-256color", quickGameWithoutMenu());
        ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
        run.send("\r");
        bool opened = false;
        for (int i = 0; i < 600 && !opened; ++i) {
            run.readFor(0.05);
            char events[4096];
            opened = ::read(watch, events, sizeof events) > 0;
        }
        ASSERT_TRUE(opened) << ending.what << ": the game never saved";
        run.readFor(0.2);
        if (ending.byte)
            run.send(std::string(1, static_cast<char>(ending.byte)));
        else
            run.signal(ending.signal);
        // The lock is still held: a wait for it would last 10 s.
        const int status = run.waitExit(5);
        ::close(watch);
        ::close(lock);
        ASSERT_TRUE(WIFEXITED(status)) << ending.what;
        EXPECT_EQ(WEXITSTATUS(status), ending.status) << ending.what;
        EXPECT_NE(run.output.find("could not be saved"), std::string::npos) << ending.what;
        expectTerminalRestored(run);
    }
}
