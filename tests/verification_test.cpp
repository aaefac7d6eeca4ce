// The verification of a replay held in memory: each game with its score,
// level and the name typed at its entry; a replay altered in its names or
// after its last game refused where it was altered; several verifications
// at once on threads, each as it is alone; a stop asked for ends one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "app/Verification.h"
#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

const fs::path SourceDir = fs::path(TALLYBOT_SOURCE_DIR);

std::string kept(const std::string& name) { return readWhole((SourceDir / "tests" / "replays" / (name + ".rep")).string()); }

// The replay of a regression script recorded now, with the score file in a
// scratch directory.
std::string recorded(const std::string& script, const std::string& args)
{
    ScratchDir dir("verify");
    const std::string cmd = "cd '" + dir.path() + "' && unset TALLYBOT_SCORE_FILE && '" TALLYBOT_BINARY
                            "' --headless '" + (SourceDir / "tests" / "regression" / script).string() + "' " + args +
                            " --record game.rep >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readWhole(dir / "game.rep");
}

// The replay with the first line that begins with from replaced by to, at
// or after line after (from 1); line is set to its number.
std::string replaced(const std::string& text, const std::string& from, const std::string& to, int& line,
                     int after = 1)
{
    std::istringstream in(text);
    std::string out;
    line = 0;
    int n = 0;
    for (std::string l; std::getline(in, l);) {
        ++n;
        if (line == 0 && n >= after && l.rfind(from, 0) == 0) {
            line = n;
            l = to;
        }
        out += l + "\n";
    }
    EXPECT_NE(line, 0) << "no line begins with " << from;
    return out;
}

// The number (from 1) of the n-th line that begins with start.
int lineOf(const std::string& text, const std::string& start, int n = 1)
{
    int line = 0;
    for (int i = 0; i < n; ++i)
        replaced(text, start, start, line, line + 1);
    return line;
}

void expectGames(const Verification& v, const std::vector<VerifiedGame>& games, const std::string& what)
{
    ASSERT_EQ(v.games.size(), games.size()) << what << ": " << v.message;
    for (std::size_t i = 0; i < games.size(); ++i) {
        EXPECT_EQ(v.games[i].game, games[i].game) << what;
        EXPECT_EQ(v.games[i].score, games[i].score) << what;
        EXPECT_EQ(v.games[i].level, games[i].level) << what;
        EXPECT_EQ(v.games[i].name, games[i].name) << what;
    }
}

TEST(Verification, GivesEachGameWithTheNameTypedAtItsEntry)
{
    const Verification terminal = verifyReplayText(kept("terminal"), "terminal.rep");
    EXPECT_EQ(terminal.status, 0) << terminal.message;
    EXPECT_EQ(terminal.message, "");
    EXPECT_EQ(terminal.line, 0);
    expectGames(terminal, {{1, 40, 1, "Zoe \"Z\" <x>"}, {2, 10, 1, "Bo"}}, "terminal");
    // Quotes and backslashes in a name are escaped, so that the line reads
    // back as the name typed.
    EXPECT_EQ(verifiedGameLine(terminal.games[0]), R"(game 1: score 40, level 1, name "Zoe \"Z\" <x>")");

    const Verification now = verifyReplayText(recorded("play-again.script", "--seed 13"), "now.rep");
    EXPECT_EQ(now.status, 0) << now.message;
    expectGames(now, {{1, 170, 1, "First"}, {2, 210, 1, "Second"}}, "recorded now");

    // A name's CP437 letters are said in UTF-8, its control bytes escaped;
    // a game whose score took no place has no name.
    EXPECT_EQ(verifiedGameLine({3, 1230, 2, "\x90va \x1b]0;x\x07"}),
              "game 3: score 1230, level 2, name \"\xc3\x89va \\x1b]0;x\\x07\"");
    EXPECT_EQ(verifiedGameLine({1, 0, 1, ""}), "game 1: score 0, level 1");
    // A backslash typed is told from the start of an escape, and a quote at
    // the end from the one that closes the name.
    EXPECT_EQ(verifiedGameLine({2, 10, 1, "C:\\x07\""}), R"(game 2: score 10, level 1, name "C:\\x07\"")");
    EXPECT_EQ(verifiedGameLine({2, 10, 1, "C:\x07"}), R"(game 2: score 10, level 1, name "C:\x07")");
}

TEST(Verification, ANameOrAnythingAfterTheLastGameAlteredIsRefusedWhereItWasAltered)
{
    const std::string run = recorded("play-again.script", "--seed 13");
    const int secondGame = lineOf(run, "g ", 2);
    const int name = lineOf(run, "n 0 Second");
    const int end = lineOf(run, "e ");
    int at = 0;
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* says;
    };
    std::vector<Case> cases;
    // The S of "Second" typed as a T: the name the game takes is another.
    cases.push_back({"a key of the name", replaced(run, "k 0 S", "k 0 T", at, secondGame), name,
                     "the name \"Tecond\" is typed at game 2's entry; the replay says \"Second\""});
    cases.push_back({"the name line", replaced(run, "n 0 Second", "n 0 Tecond", at), name,
                     "the replay says \"Tecond\""});
    // Both, so that they agree: the table saved is another than the end says.
    const std::string both = replaced(replaced(run, "k 0 S", "k 0 T", at, secondGame), "n 0 Second", "n 0 Tecond", at);
    cases.push_back({"the name keys and line together", both, end, "the run's saves wrote tables of hash "});
    cases.push_back({"the hash at the end", replaced(run, "e ", "e 4 run BACKMENU saved 0000000000000000", at), end,
                     "; the replay says 0000000000000000"});
    for (const Case& c : cases) {
        const Verification v = verifyReplayText(c.text, "game.rep");
        EXPECT_EQ(v.status, 3) << c.what << ": " << v.message;
        EXPECT_EQ(v.line, c.line) << c.what << ": " << v.message;
        EXPECT_NE(v.message.find("game.rep: " + std::to_string(c.line) + ": the run parted from the replay here: "),
                  std::string::npos)
            << c.what << ": " << v.message;
        EXPECT_NE(v.message.find(c.says), std::string::npos) << c.what << ": " << v.message;
        // The games up to there are still given: both ended as the replay says.
        EXPECT_EQ(v.games.size(), 2u) << c.what;
    }
}

TEST(Verification, AFileThatIsNoReplayIsRefusedBeforeAnythingPlays)
{
    const Verification none = verifyReplayText(std::string(100, '\0'), "zeros.rep");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.line, 1);
    EXPECT_EQ(none.message, "1: not a tallybot replay: line 1 has no line end");
    EXPECT_TRUE(none.games.empty());

    // Malformed at its last line: none of its games is given.
    const std::string run = kept("play-again");
    int at = 0;
    const Verification bad = verifyReplayText(replaced(run, "e ", "e 4 walk", at), "bad.rep");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.line, at);
    EXPECT_EQ(bad.message.rfind(std::to_string(at) + ": this event is", 0), 0u) << bad.message;
    EXPECT_TRUE(bad.games.empty());
}

// Hears the machine's sound and keeps nothing: a verification with a
// listener writes its sound, and so is checked whole before it plays.
class DeafListener : public SoundSink {
public:
    void play(const SoundElement&) override {}
};

Verification verifiedWith(const std::string& text, const std::function<bool()>& stop, SoundSink* listener)
{
    MachineSetup outputs;
    if (listener)
        outputs.listeners.push_back(listener);
    return verifyReplayFrom([&text] { return std::make_unique<ReplayReader>(std::string_view(text)); }, "game.rep",
                            stop, outputs);
}

TEST(Verification, PlayedAsItIsReadItComesToWhatCheckingItWholeFirstGives)
{
    const std::string run = recorded("play-again.script", "--seed 13");
    const int firstGame = lineOf(run, "g ");
    const int secondGame = lineOf(run, "g ", 2);
    const int end = lineOf(run, "e ");
    int at = 0;
    // A key read after the first game, a billion host calls late.
    const std::string late = replaced(run, "k ", "k 999999999 up", at, firstGame + 1);
    const int lateLine = at;
    // The first game's end with another screen hash: the run parts there.
    std::istringstream lines(run);
    std::string gameEnd;
    for (int n = 0; n < firstGame; ++n)
        std::getline(lines, gameEnd);
    ASSERT_GT(gameEnd.size(), 16u);
    const std::string otherHash = gameEnd.substr(0, gameEnd.size() - 16) + "0000000000000000";
    const std::string malformedEnd = "e 4 walk";
    struct Case {
        const char* what;
        std::string text;
        int status;
        bool pastBound;
        int line;
        const char* says;
        std::size_t games;
    };
    const Case cases[] = {
        {"as recorded", run, 0, false, 0, "", 2},
        {"parts at the second name, malformed at its end",
         replaced(replaced(run, "k 0 S", "k 0 T", at, secondGame), "e ", malformedEnd, at), 2, false, end,
         "this event is", 0},
        {"past a bound after the first game", late, 3, true, lateLine, "host calls, more than 6 hours of real play", 0},
        {"past a bound, malformed at its end", replaced(late, "e ", malformedEnd, at), 2, false, end, "this event is",
         0},
        {"parts at the first game's end", replaced(run, "g ", otherHash, at), 3, false, firstGame, "the run parted", 0},
        {"parts at the first game's end, past a bound after it", replaced(late, "g ", otherHash, at), 3, true,
         lateLine, "host calls", 0},
    };
    DeafListener listener;
    for (const Case& c : cases) {
        const Verification once = verifiedWith(c.text, {}, nullptr);
        const Verification whole = verifiedWith(c.text, {}, &listener);
        for (const Verification* v : {&once, &whole}) {
            const char* how = v == &once ? " (read once)" : " (checked whole)";
            EXPECT_EQ(v->status, c.status) << c.what << how << ": " << v->message;
            EXPECT_EQ(v->line, c.line) << c.what << how << ": " << v->message;
            EXPECT_EQ(v->pastBound, c.pastBound) << c.what << how;
            EXPECT_NE(v->message.find(c.says), std::string::npos) << c.what << how << ": " << v->message;
            EXPECT_EQ(v->games.size(), c.games) << c.what << how;
        }
        EXPECT_EQ(once.message, whole.message) << c.what;
        expectGames(once, whole.games, c.what);
    }

    // Stopped in play, a replay malformed further on is still found so.
    const std::string bad = replaced(run, "e ", malformedEnd, at);
    int polls = 0;
    const Verification stopped = verifiedWith(bad, [&] { return ++polls > 100; }, nullptr);
    EXPECT_EQ(polls, 101);
    EXPECT_EQ(stopped.status, 2) << stopped.message;
    EXPECT_EQ(stopped.line, end);
}

TEST(Verification, SeveralAtOnceOnThreadsEachGiveWhatTheyGiveAlone)
{
    const std::vector<std::string> names = {"terminal", "play-again", "score-file-valid", "name-entry"};
    std::vector<std::string> texts;
    std::vector<Verification> alone;
    for (const std::string& n : names) {
        texts.push_back(kept(n));
        alone.push_back(verifyReplayText(texts.back(), n));
        ASSERT_EQ(alone.back().status, 0) << n << ": " << alone.back().message;
    }
    // A replay that parts, beside them.
    int at = 0;
    texts.push_back(replaced(texts[1], "k 0 H", "k 0 P", at));
    alone.push_back(verifyReplayText(texts.back(), "parts"));
    ASSERT_EQ(alone.back().status, 3);

    constexpr int Rounds = 3;
    std::vector<Verification> together(texts.size() * Rounds);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < together.size(); ++i)
        threads.emplace_back([&, i] {
            const std::size_t which = i % texts.size();
            together[i] = verifyReplayText(texts[which], which < names.size() ? names[which] : "parts");
        });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < together.size(); ++i) {
        const Verification& a = alone[i % texts.size()];
        const Verification& t = together[i];
        EXPECT_EQ(t.status, a.status) << i;
        EXPECT_EQ(t.message, a.message) << i;
        EXPECT_EQ(t.line, a.line) << i;
        expectGames(t, a.games, "thread " + std::to_string(i));
    }
}

TEST(Verification, AStopAskedForEndsItWithStatus4)
{
    std::atomic<int> polls{0};
    const Verification stopped = verifyReplayText(kept("terminal"), "terminal.rep", [&] { return ++polls > 100; });
    EXPECT_EQ(stopped.status, 4);
    EXPECT_EQ(stopped.message, "terminal.rep: the verification was stopped");
    EXPECT_EQ(polls.load(), 101);
    EXPECT_TRUE(stopped.games.empty());

    int asked = 0;
    const Verification goesOn = verifyReplayText(kept("terminal"), "terminal.rep", [&] { return ++asked < 0; });
    EXPECT_EQ(goesOn.status, 0);
    EXPECT_GT(asked, 100) << "asked at each wait";
}

} // namespace
