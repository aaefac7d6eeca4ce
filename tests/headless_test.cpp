#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hosts/headless/Script.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Keys.h"
#include "support/HeadlessRun.h"

using namespace tallybot;
using namespace tallybot::testing;

TEST(ScriptLine, ReadsEveryCommandAndKeyName)
{
    using Kind = ScriptCommand::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"", Kind::Nothing, {}},
        {"# a comment", Kind::Nothing, {}},
        {"screen", Kind::Screen, {}},
        {"attrs", Kind::Attrs, {}},
        {"palette", Kind::Palette, {}},
        {"cursor", Kind::Cursor, {}},
        {"sounds\r", Kind::Sounds, {}},
        {"key up down left right", Kind::Keys,
         {extendedKey(72), extendedKey(80), extendedKey(75), extendedKey(77)}},
        {"key home end pgup pgdn ins del", Kind::Keys,
         {extendedKey(71), extendedKey(79), extendedKey(73), extendedKey(81), extendedKey(82), extendedKey(83)}},
        {"key f1 f10 f11 f12", Kind::Keys, {extendedKey(59), extendedKey(68), extendedKey(133), extendedKey(134)}},
        {"key enter esc tab backspace space", Kind::Keys, {"\r", "\x1b", "\t", "\b", " "}},
        {"key P 5 q", Kind::Keys, {"P", "5", "q"}},
        {"key ext:50 byte:27 byte:0", Kind::Keys, {extendedKey(50), "\x1b", std::string(1, '\0')}},
        {"type  a, \"b\"", Kind::Keys, {" ", "a", ",", " ", "\"", "b", "\""}},
        // The arguments stand between runs of any white space.
        {"key  up\tdown\v\fleft \r right\n", Kind::Keys,
         {extendedKey(72), extendedKey(80), extendedKey(75), extendedKey(77)}},
        {"screen \t \v", Kind::Screen, {}},
        {"key \tP", Kind::Keys, {"P"}},
    };
    for (const auto& c : cases) {
        const ScriptParse p = parseScriptLine(c.line);
        EXPECT_EQ(p.error, "") << c.line;
        EXPECT_EQ(p.command.kind, c.kind) << c.line;
        EXPECT_EQ(p.command.keys, c.keys) << c.line;
    }
    for (const char* line : {"wait 0.15", "wait  \t0.15 \f"}) {
        const ScriptParse w = parseScriptLine(line);
        EXPECT_EQ(w.command.kind, Kind::Wait) << line;
        EXPECT_DOUBLE_EQ(w.command.seconds, 0.15) << line;
    }
}

TEST(ScriptLine, ParsedIntoTheRoomOfTheLineBeforeItIsAsParsedAlone)
{
    // Each line after every other, so that nothing of one stays in the next.
    const std::string lines[] = {"key up down left right enter", "wait 0.3", "# key up", "type ab",
                                 "key up bogus", "wait 1 2", "", "screen", "key P", "wait x", "sounds now",
                                 "key " + std::string(40, 'q'), "jump"};
    ScriptParse reused;
    for (const std::string& before : lines) {
        for (const std::string& line : lines) {
            parseScriptLine(before, reused);
            parseScriptLine(line, reused);
            const ScriptParse alone = parseScriptLine(line);
            EXPECT_EQ(reused.command.kind, alone.command.kind) << before << " / " << line;
            EXPECT_EQ(reused.command.seconds, alone.command.seconds) << before << " / " << line;
            EXPECT_EQ(reused.command.keys, alone.command.keys) << before << " / " << line;
            EXPECT_EQ(reused.error, alone.error) << before << " / " << line;
        }
    }
}

TEST(ScriptLine, RefusesMalformedLines)
{
    for (const char* bad : {"wait", "wait -1", "wait 1e3", "wait 1 2", "wait 1\t2", "wait abc", "key", "key nosuchkey",
                            "key ext:256", "key byte:x", "screen now", "jump 3"}) {
        EXPECT_NE(parseScriptLine(bad).error, "") << bad;
    }
}

TEST(HeadlessRun, MalformedLineStopsBeforeAnythingRuns)
{
    const HeadlessResult r = runHeadless("screen\nwait 1\nkey bogus\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "3: unknown key 'bogus'\n");
}

TEST(HeadlessRun, DumpsAtScriptTimesAndEndsWithTheScript)
{
    const HeadlessResult r = runHeadless("wait 0.5\ncursor\nwait 1.25\npalette\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.dumps.size(), 2u);
    EXPECT_EQ(r.dumps[0].kind, "cursor");
    EXPECT_DOUBLE_EQ(r.dumps[0].time, 0.5);
    EXPECT_EQ(r.dumps[1].header, "@palette 1.750");
    ASSERT_EQ(r.dumps[1].lines.size(), 1u);
    EXPECT_EQ(r.dumps[1].lines[0], "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63");
}

TEST(HeadlessRun, ScreenAndAttrsDumpsHave25FixedWidthLines)
{
    const HeadlessResult r = runHeadless("screen\nattrs\n");
    const Dump* screen = r.find("screen");
    const Dump* attrs = r.find("attrs");
    ASSERT_TRUE(screen && attrs);
    ASSERT_EQ(screen->lines.size(), 25u);
    ASSERT_EQ(attrs->lines.size(), 25u);
    for (const auto& line : attrs->lines)
        EXPECT_EQ(line.size(), 160u);
}

TEST(CommandLine, BadOptionsExitWithStatus2AndAHint)
{
    const ScratchDir dir;
    const int raw = std::system(("'" TALLYBOT_BINARY "' --bogus >/dev/null 2>'" + (dir / "err.txt") + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    const std::string err = readWhole(dir / "err.txt");
    EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos);
    EXPECT_NE(err.find("--help"), std::string::npos);
}

TEST(KeyboardBuffer, HoldsFifteenKeysInTheOrderTypedAndDropsWhatFindsItFull)
{
    KeyboardBuffer buffer;
    std::string key;
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.take(key));
    // Round and round the ring: every key that fit comes out in order.
    int typed = 0;
    int read = 0;
    for (int round = 0; round < 5; ++round) {
        while (buffer.put("k" + std::to_string(typed)))
            ++typed;
        EXPECT_TRUE(buffer.full());
        EXPECT_EQ(buffer.size(), KeyboardBuffer::Capacity);
        EXPECT_FALSE(buffer.put("lost")) << "a full buffer takes nothing";
        for (int i = 0; i < 4 + round; ++i) {
            ASSERT_TRUE(buffer.take(key));
            EXPECT_EQ(key, "k" + std::to_string(read++));
        }
    }
    while (buffer.take(key))
        EXPECT_EQ(key, "k" + std::to_string(read++));
    EXPECT_EQ(read, typed);
    EXPECT_EQ(typed, 15 + 4 + 5 + 6 + 7) << "fifteen, then as many as were read before each refill";
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(buffer.put(extendedKey(72)));
    ASSERT_TRUE(buffer.take(key));
    EXPECT_EQ(key, extendedKey(72));
}

// The game-over menu answers every key in turn, a beep for each that is no
// choice: keys typed at once beyond what the buffer holds are never heard.
TEST(HeadlessRun, KeysBeyondTheFifteenTheBufferHoldsAreLost)
{
    const HeadlessResult r =
        runHeadless("key enter\nwait 100\nsounds\ntype " + std::string(40, 'x') + "\nwait 20\nsounds\n", "--seed 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const Dump* afterKeys = r.find("sounds", 1);
    ASSERT_NE(afterKeys, nullptr);
    int beeps = 0;
    for (const std::string& line : afterKeys->lines)
        beeps += line.find(" 800.0 ") != std::string::npos;
    EXPECT_EQ(beeps, 15) << r.out;
}

TEST(ScriptLine, KeepsNoMoreKeysThanTheBufferHolds)
{
    const ScriptParse typed = parseScriptLine("type " + std::string(4000, 'a') + "bc");
    EXPECT_EQ(typed.error, "");
    EXPECT_EQ(typed.command.keys, std::vector<std::string>(KeyboardBuffer::Capacity, "a"));

    std::string names = "key";
    for (int i = 0; i < 20; ++i)
        names += i % 2 ? " up" : " space";
    const ScriptParse keyed = parseScriptLine(names);
    EXPECT_EQ(keyed.error, "");
    ASSERT_EQ(keyed.command.keys.size(), KeyboardBuffer::Capacity);
    EXPECT_EQ(keyed.command.keys[14], " ");
    // A name past the fifteenth is still checked.
    EXPECT_EQ(parseScriptLine(names + " bogus").error, "unknown key 'bogus'");
}

TEST(ScriptLine, ReadsLinesOfAtMost4096BytesAndNoMoreOfALongerOne)
{
    const std::string longest(MaxScriptLineBytes, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines; // read before the end or the long line
        bool tooLong;
    };
    const std::vector<Case> cases{
        {"nothing", "", {}, false},
        {"an empty line", "\n", {""}, false},
        {"lines with and without an end", "wait 1\r\nscreen\nsounds", {"wait 1\r", "screen", "sounds"}, false},
        {"the longest line", longest + "\n" + longest, {longest, longest}, false},
        {"the longest line ended by CR LF", longest + "\r\nscreen\n", {longest + "\r", "screen"}, false},
        {"a byte too many", "screen\n" + longest + "b\nscreen\n", {"screen"}, true},
        {"a byte too many, then CR", longest + "b\r\n", {}, true},
        {"a byte too many at the end", longest + "b", {}, true},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> lines;
        std::string line;
        LineRead read;
        while ((read = readScriptLine(in, line)) == LineRead::Line)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(read, c.tooLong ? LineRead::TooLong : LineRead::End) << c.what;
        if (c.tooLong) {
            EXPECT_LE(line.size(), MaxScriptLineBytes + 1) << c.what;
        }
    }
}

namespace {

struct MeasuredRun {
    int status = -1;
    long maxKilobytes = -1; // the most memory the program held
};

// The program with its standard input, output and error on files of dir,
// measured by itself (no shell, nothing else counted).
MeasuredRun runMeasured(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& in)
{
    std::vector<std::string> argv{TALLYBOT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const std::string input = dir / in;
    const std::string output = dir / "out.txt";
    const std::string errors = dir / "err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0 || !std::freopen(input.c_str(), "r", stdin) ||
            !std::freopen(output.c_str(), "w", stdout) || !std::freopen(errors.c_str(), "w", stderr))
            ::_exit(120);
        ::execv(pointers[0], pointers.data());
        ::_exit(121);
    }
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.maxKilobytes = usage.ru_maxrss;
    }
    return run;
}

} // namespace

// A line of 10 MB ends the run before anything runs, as any malformed line
// does, and is never held whole: from a file and from standard input alike.
TEST(HeadlessRun, ALineTooLongIsRefusedWithoutBeingKept)
{
    const ScratchDir dir;
    const std::size_t lineBytes = 10 * 1024 * 1024;
    {
        std::ofstream script(dir / "long.txt", std::ios::binary);
        script << "wait 1\ntype " << std::string(lineBytes, 'x') << "\nscreen\n";
    }
    // What the program takes with a short malformed script, so that the
    // bound holds for a build with more overhead (sanitizers) as well.
    {
        std::ofstream(dir / "short.txt", std::ios::binary) << "wait 1\nbogus\n";
    }
    const MeasuredRun baseline = runMeasured(dir, {"--headless", "short.txt"}, "short.txt");
    ASSERT_EQ(baseline.status, 2);
    ASSERT_GT(baseline.maxKilobytes, 0);
    for (const std::string source : {"long.txt", "-"}) {
        SCOPED_TRACE(source);
        const MeasuredRun run = runMeasured(dir, {"--headless", source}, "long.txt");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(readWhole(dir / "out.txt"), "");
        EXPECT_EQ(readWhole(dir / "err.txt"), "2: the line is longer than 4096 bytes\n");
        EXPECT_LT(run.maxKilobytes - baseline.maxKilobytes, static_cast<long>(lineBytes / 1024 / 2))
            << "kilobytes more than a short script takes: the line was held";
    }

    // A line at the bound plays.
    const HeadlessResult r = runHeadless("type " + std::string(MaxScriptLineBytes - 5, 'x') + "\nwait 1\ncursor\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.find("cursor"), nullptr);
}

// A script that cannot be read is said, with status 2, before anything runs:
// a directory named, or given as standard input, and a file whose reads fail.
TEST(HeadlessRun, AScriptThatCannotBeReadEndsWithStatus2AndAMessage)
{
    const ScratchDir dir;
    ::mkdir((dir / "folder").c_str(), 0700);
    std::ofstream(dir / "empty.txt", std::ios::binary) << "";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--headless", "folder"}, "empty.txt", "tallybot: 'folder' is a directory, not a script\n"},
        {{"--headless", "-"}, "folder", "tallybot: standard input is a directory, not a script\n"},
        {{"--headless", "/proc/self/mem"}, "empty.txt", "1: the script cannot be read: Input/output error\n"},
        {{"--headless", "missing.txt"}, "empty.txt",
         "tallybot: cannot open script 'missing.txt': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " < " + c.input);
        const MeasuredRun run = runMeasured(dir, c.args, c.input);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(readWhole(dir / "out.txt"), "");
        EXPECT_EQ(readWhole(dir / "err.txt"), c.message);
    }
}

TEST(ScriptLine, AFailedReadIsUnreadableWithTheReason)
{
    const ScratchDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ScriptSource source(fd);
    std::istream in(&source);
    std::string line;
    EXPECT_EQ(readScriptLine(in, line), LineRead::Unreadable);
    EXPECT_EQ(line, "Is a directory");
    ::close(fd);
}

// Play with a key every two ticks, and Enter and P now and then, so that
// every game over leads to the next game.
std::string playFor(double seconds)
{
    static const char* const keys[] = {"up", "left", "down", "right", "enter", "up", "right", "down", "left", "p"};
    std::string s = "key enter\n";
    int i = 0;
    for (double t = 0; t < seconds; t += 0.3)
        s += std::string("wait 0.3\nkey ") + keys[i++ % 10] + "\n";
    return s;
}

// Hours of play from a file take the memory a minute takes: the script is
// read as the clock needs it, not held.
TEST(HeadlessRun, ALongScriptIsNotHeld)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps books on every allocation, which
    // grow over hours of play however little is held: the peak says nothing.
    GTEST_SKIP() << "peak memory is not the program's under AddressSanitizer";
#endif
    const ScratchDir dir;
    std::ofstream(dir / "minute.txt", std::ios::binary) << playFor(60);
    std::ofstream(dir / "hours.txt", std::ios::binary) << playFor(4 * 3600);
    const MeasuredRun minute = runMeasured(dir, {"--headless", "minute.txt", "--no-sound"}, "minute.txt");
    ASSERT_EQ(minute.status, 0);
    const MeasuredRun hours = runMeasured(dir, {"--headless", "hours.txt", "--no-sound"}, "hours.txt");
    ASSERT_EQ(hours.status, 0);
    // The four hours' script is 1.2 MB of text, held as commands some 7 MB.
    EXPECT_LT(hours.maxKilobytes - minute.maxKilobytes, 1024) << "kilobytes more for four hours than for a minute";
}

// A driver on a pipe has a key taken as soon as it is due: the line after
// the wait that follows it is read only when that wait is over, so the key
// reaches the game (and the replay being recorded) while the driver is still
// to write anything more.
TEST(HeadlessRun, APipedKeyIsTakenBeforeTheDriverWritesTheLineAfterTheWait)
{
    const ScratchDir dir;
    int toGame[2];
    ASSERT_EQ(::pipe(toGame), 0);
    const std::string record = dir / "run.rep";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toGame[0], STDIN_FILENO);
        ::close(toGame[0]);
        ::close(toGame[1]);
        if (::chdir(dir.path().c_str()) != 0 || !std::freopen("out.txt", "w", stdout))
            ::_exit(120);
        ::execl(TALLYBOT_BINARY, TALLYBOT_BINARY, "--headless", "-", "--record", "run.rep", "--score-file",
                "TALLYBOT.SCO", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(toGame[0]);
    // At the title the game waits for a key: the right arrow, at time 0.
    const std::string first = "key right\nwait 3\n";
    ASSERT_EQ(::write(toGame[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    bool taken = false;
    for (int i = 0; i < 200 && !taken; ++i) {
        ::usleep(25000);
        taken = readWhole(record).find("\nk 0 right\n") != std::string::npos;
    }
    EXPECT_TRUE(taken) << "the key was not taken while the driver waited:\n" << readWhole(record);
    const std::string rest = "cursor\n";
    EXPECT_EQ(::write(toGame[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(toGame[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readWhole(dir / "out.txt").rfind("@cursor 3.000 ", 0), 0u) << readWhole(dir / "out.txt");
}
