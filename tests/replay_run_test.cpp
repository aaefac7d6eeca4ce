// Replays of whole runs of the program: every recorded headless run of
// tests/regression/ is recorded again with --record, which changes nothing
// of it; played again with --headless --replay it gives the same dumps byte
// for byte; --verify prints the games whose scores the table kept.  A
// replay altered, cut short, of another version or not a replay at all is
// refused with the status and line that say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

const fs::path RegressionDir = fs::path(TALLYBOT_SOURCE_DIR) / "tests" / "regression";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with these arguments in dir, standard input from /dev/null
// unless given, the environment's table unset.
Result run(const std::string& dir, const std::string& args, const std::string& env = "")
{
    const std::string cmd = "cd '" + dir + "' && unset TALLYBOT_SCORE_FILE && " + env + " '" TALLYBOT_BINARY "' " +
                            args + " <" + (args.find("--headless -") != std::string::npos ? "in.txt" : "/dev/null") +
                            " >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir + "/out.txt"), readWhole(dir + "/err.txt")};
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A regression script's header: its arguments and the table it starts with.
struct Script {
    std::string name;
    std::string text;
    std::string args;
    std::string scoreFile; // relative to the regression folder, or empty
};

Script loadScript(const std::string& name)
{
    Script s{name, readWhole((RegressionDir / (name + ".script")).string()), "", ""};
    std::istringstream in(s.text);
    for (std::string line; std::getline(in, line) && line.rfind('#', 0) == 0;) {
        if (line.rfind("# args:", 0) == 0)
            s.args = line.substr(7);
        if (line.rfind("# score-file:", 0) == 0)
            s.scoreFile = line.substr(line.find_first_not_of(' ', 13));
    }
    return s;
}

// The script with its key and type lines taken out: the same waits and dumps.
std::string withoutKeys(const std::string& script)
{
    std::istringstream in(script);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::string word = line.substr(0, line.find(' '));
        if (word != "key" && word != "type")
            out += line + "\n";
    }
    return out;
}

// The scores of a score file's places, best first.
std::vector<std::string> tableScores(const std::string& path)
{
    std::istringstream in(readWhole(path));
    std::vector<std::string> scores;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        // " 210 " and CR LF, as the game writes a score
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(" \r") + 1);
        if (n % 3 == 0 && line != "0" && !line.empty())
            scores.push_back(line);
    }
    return scores;
}

// "game N: score S, level L" lines: the scores, in the games' order.
std::vector<std::string> verifiedScores(const std::string& out)
{
    std::istringstream in(out);
    std::vector<std::string> scores;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(": score ");
        EXPECT_EQ(line.rfind("game " + std::to_string(scores.size() + 1) + ": score ", 0), 0u) << line;
        EXPECT_NE(line.find(", level "), std::string::npos) << line;
        scores.push_back(line.substr(at + 8, line.find(',') - at - 8));
    }
    return scores;
}

std::vector<std::string> scriptNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(RegressionDir, ec))
        if (entry.path().extension() == ".script" && entry.path().stem() != "bad-script")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ReplayOfARegressionRun : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayOfARegressionRun, RecordsNothingDifferentAndPlaysAgainDumpForDump)
{
    const Script s = loadScript(GetParam());
    ScratchDir dir("replay");
    if (!s.scoreFile.empty())
        fs::copy_file(RegressionDir / s.scoreFile, dir / "TALLYBOT.SCO");
    writeFile(dir / "game.script", s.text);
    const Result recorded =
        run(dir.path(), "--headless game.script " + s.args + " --record game.rep --sound-log recorded.log");
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // Recording changes nothing of the run.
    EXPECT_EQ(recorded.out, readWhole((RegressionDir / "expected" / (s.name + ".stdout")).string()));
    EXPECT_EQ(readWhole(dir / "recorded.log"), readWhole((RegressionDir / "expected" / (s.name + ".sound-log")).string()));
    const std::string replay = readWhole(dir / "game.rep");
    EXPECT_EQ(replay.rfind("tallybot-replay 2\nprogram tallybot ", 0), 0u) << replay;
    EXPECT_LT(replay.size(), 8000u) << "a replay is a small file";

    // The same waits and dumps, the keys from the replay: the same output.
    writeFile(dir / "look.script", withoutKeys(s.text));
    const std::string tableBefore = readWhole(dir / "TALLYBOT.SCO");
    const Result replayed = run(dir.path(), "--headless look.script --replay game.rep --sound-log replayed.log");
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(readWhole(dir / "replayed.log"), readWhole(dir / "recorded.log"));
    EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), tableBefore) << "a replay leaves the player's table alone";

    // Every game that ended is verified, with the score the table kept.
    const Result verified = run(dir.path(), "--verify game.rep");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    const std::vector<std::string> scores = verifiedScores(verified.out);
    std::size_t gameEnds = 0;
    for (std::size_t at = 0; (at = replay.find("\ng ", at)) != std::string::npos; ++at)
        ++gameEnds;
    EXPECT_EQ(scores.size(), gameEnds);
    const std::vector<std::string> kept = tableScores(dir / "TALLYBOT.SCO");
    // Each score is in the table the run saved, unless that was full of
    // better ones.
    for (const std::string& score : scores) {
        const bool outranked = kept.size() == 10 && std::stod(score) < std::stod(kept.back());
        if (score != "0" && !outranked) {
            EXPECT_NE(std::find(kept.begin(), kept.end(), score), kept.end())
                << "game score " << score << " is not in the table the run saved";
        }
    }
    EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), tableBefore);
}

std::string caseName(const ::testing::TestParamInfo<std::string>& param)
{
    std::string name = param.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Replay, ReplayOfARegressionRun, ::testing::ValuesIn(scriptNames()), caseName);

} // namespace

namespace {

// A recorded run of two games (play-again), the starting point of the
// tests that change it.
struct TwoGames {
    ScratchDir dir{"replay"};
    std::string replay;
    std::vector<std::string> lines;

    TwoGames()
    {
        const Script s = loadScript("play-again");
        writeFile(dir / "game.script", s.text);
        const Result r = run(dir.path(), "--headless game.script " + s.args + " --record game.rep");
        EXPECT_EQ(r.status, 0) << r.err;
        replay = readWhole(dir / "game.rep");
        std::istringstream in(replay);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }

    // The number (from 1) of the first line that begins with the text.
    int lineOf(const std::string& start) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0)
                return static_cast<int>(i) + 1;
        ADD_FAILURE() << "no line begins with " << start;
        return 0;
    }

    // The replay with line n (from 1) replaced, or taken out when empty.
    std::string with(int n, const std::string& line) const
    {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (static_cast<int>(i) + 1 != n || !line.empty())
                out += (static_cast<int>(i) + 1 == n ? line : lines[i]) + "\n";
        return out;
    }
};

TEST(ReplayRun, AGameOnALaterLevelIsVerifiedWithItsScoreAndLevel)
{
    // Level 1 cleared by the level-clear route, then standing still on level 2
    // until the game is over; a name, and Q.
    const Script s = loadScript("level-clear");
    ScratchDir dir("replay");
    writeFile(dir / "game.script", s.text + "wait 150\ntype Ada\nkey enter\nwait 1\nkey q\nwait 3\n");
    const Result recorded = run(dir.path(), "--headless game.script " + s.args + " --record game.rep");
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_NE(recorded.out.find("@run BACKMENU"), std::string::npos);
    const std::vector<std::string> kept = tableScores(dir / "TALLYBOT.SCO");
    ASSERT_EQ(kept.size(), 1u);

    const Result verified = run(dir.path(), "--verify game.rep");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "game 1: score " + kept[0] + ", level 2, name \"Ada\"\n");
    EXPECT_EQ(verified.err, "");
}

TEST(ReplayRun, AReplayThatDoesNotPlayOutOrIsNoReplayIsRefused)
{
    const TwoGames rec;
    const int firstMove = rec.lineOf("k 89 left");
    const int firstGame = rec.lineOf("g ");
    const int end = rec.lineOf("e ");
    // g GAP SCORE LEVEL HASH, with another score
    std::istringstream game(rec.lines[static_cast<std::size_t>(firstGame - 1)]);
    std::string g, gap, score, rest;
    game >> g >> gap >> score;
    std::getline(game, rest);
    const std::string otherScore = g + " " + gap + " 1" + score + rest;
    const int cut = firstGame + 3;
    std::string cutShort;
    for (int i = 0; i < cut; ++i)
        cutShort += rec.lines[static_cast<std::size_t>(i)] + "\n";
    cutShort += rec.lines[static_cast<std::size_t>(cut)].substr(0, 2); // the line being written

    const struct {
        const char* what;
        std::string file;
        int status;
        std::string out; // the games verified before it parted
        std::string err; // where and why
    } cases[] = {
        {"cut short", cutShort, 3, "game 1: score 170, level 1\n",
         "game.rep: " + std::to_string(cut + 1) +
             ": the run parted from the replay here: the replay ends here, cut short, and the run goes on\n"},
        {"a key altered", rec.with(firstMove, "k 89 right"), 3, "",
         "game.rep: " + std::to_string(firstMove + 2) + ": the run parted from the replay here: the game reads the "
                                                        "clock where the replay has a key read (right)\n"},
        {"a score altered", rec.with(firstGame, otherScore), 3, "",
         "game.rep: " + std::to_string(firstGame) +
             ": the run parted from the replay here: game 1 ends with score 170, level 1 and screen "},
        {"going on after the run ended", rec.with(end, "k 4 up"), 3,
         "game 1: score 170, level 1, name \"First\"\ngame 2: score 210, level 1, name \"Second\"\n",
         "game.rep: " + std::to_string(end) +
             ": the run parted from the replay here: the game hands over to BACKMENU here, and the replay has a key "
             "read (up) here\n"},
        {"another format version", rec.with(1, "tallybot-replay 3"), 2, "",
         "1: a replay of format version 3; this program reads versions 1 to 2\n"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 2, "",
         "1: not a tallybot replay: the first line is not 'tallybot-replay VERSION'\n"},
        {"an event after the end", rec.replay + "k 0 up\n", 2, "",
         std::to_string(end + 1) + ": nothing may follow the end of the run\n"},
    };
    for (const auto& c : cases) {
        writeFile(rec.dir / "game.rep", c.file);
        const Result r = run(rec.dir.path(), "--verify game.rep");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }

    const Result missing = run(rec.dir.path(), "--verify nothing.rep");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tallybot: cannot read the replay 'nothing.rep': No such file or directory\n");

    // Played headless, a replay that parts shows everything up to there.
    writeFile(rec.dir / "game.rep", rec.with(firstGame, otherScore));
    writeFile(rec.dir / "look.script", "wait 10\nscreen\nwait 100\nscreen\n");
    const Result look = run(rec.dir.path(), "--headless look.script --replay game.rep");
    EXPECT_EQ(look.status, 3);
    EXPECT_EQ(look.out.find("@screen 10.000\n"), 0u) << look.out.substr(0, 200);
    EXPECT_EQ(look.out.find("@screen 110"), std::string::npos);
    EXPECT_NE(look.err.find("game.rep: " + std::to_string(firstGame) + ": the run parted"), std::string::npos)
        << look.err;
}

TEST(ReplayRun, AScriptThatPlaysAReplayMayNotTypeKeys)
{
    const TwoGames rec;
    writeFile(rec.dir / "keys.script", "wait 1\nscreen\n  key up\nscreen\n");
    const Result fromFile = run(rec.dir.path(), "--headless keys.script --replay game.rep");
    EXPECT_EQ(fromFile.status, 2);
    EXPECT_EQ(fromFile.out, "") << "a script from a file is checked before anything runs";
    EXPECT_EQ(fromFile.err, "3: key and type have no place in a script that plays a replay: the replay gives the keys\n");

    // From standard input, the lines before it have run.
    writeFile(rec.dir / "in.txt", "wait 1\nscreen\ntype abc\nscreen\n");
    const Result streamed = run(rec.dir.path(), "--headless - --replay game.rep");
    EXPECT_EQ(streamed.status, 2);
    EXPECT_EQ(tallybot::testing::splitDumps(streamed.out).size(), 1u);
    EXPECT_EQ(streamed.err, "3: key and type have no place in a script that plays a replay: the replay gives the keys\n");

    // The script's other checks hold as they do without a replay.
    writeFile(rec.dir / "long.script", "wait 1\nscreen\n" + std::string(5000, 'a') + "\nscreen\n");
    const Result plain = run(rec.dir.path(), "--headless long.script");
    ASSERT_EQ(plain.status, 2);
    const Result replayed = run(rec.dir.path(), "--headless long.script --replay game.rep");
    EXPECT_EQ(replayed.status, 2);
    EXPECT_EQ(replayed.out, plain.out);
    EXPECT_EQ(replayed.err, plain.err);
}

TEST(ReplayRun, ARecordingThatCannotBeWrittenIsSaid)
{
    ScratchDir dir("replay");
    writeFile(dir / "game.script", "key enter\nwait 5\nscreen\n");
    const Result nowhere = run(dir.path(), "--headless game.script --record no/such/dir/game.rep");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.out, "") << "nothing is played without its recording";
    EXPECT_EQ(nowhere.err, "tallybot: cannot write the replay to 'no/such/dir/game.rep': No such file or directory\n");

    const Result plain = run(dir.path(), "--headless game.script");
    const Result full = run(dir.path(), "--headless game.script --record /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, plain.out) << "the game plays on";
    EXPECT_EQ(full.err, "tallybot: the replay could not be written whole to /dev/full: No space left on device\n");
}

TEST(ReplayRun, AKilledRunLeavesEveryInputUpToThen)
{
    ScratchDir dir("replay");
    int toGame[2];
    ASSERT_EQ(::pipe(toGame), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(toGame[0], 0);
        ::close(toGame[0]);
        ::close(toGame[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(120);
        ::unsetenv("TALLYBOT_SCORE_FILE");
        ::execl(TALLYBOT_BINARY, TALLYBOT_BINARY, "--headless", "-", "--record", "game.rep", nullptr);
        ::_exit(121);
    }
    ::close(toGame[0]);
    // The game plays to 5 s and waits there for more of the script.
    const std::string script = "key enter\nwait 4\nkey left\nwait 0.5\nkey up\nwait 0.5\nscreen\n";
    ASSERT_EQ(::write(toGame[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    std::string replay;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (replay.find(" up\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        replay = readWhole(dir / "game.rep");
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(toGame[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(replay.find("\nk 0 enter\n"), std::string::npos) << replay;
    EXPECT_NE(replay.find(" left\n"), std::string::npos) << replay;
    ASSERT_NE(replay.find(" up\n"), std::string::npos) << replay;

    // Verified, everything up to there plays out, and there it ends.
    const std::string lines = std::to_string(std::count(replay.begin(), replay.end(), '\n') + 1);
    const Result verified = run(dir.path(), "--verify game.rep");
    EXPECT_EQ(verified.status, 3);
    EXPECT_EQ(verified.err, "game.rep: " + lines +
                                ": the run parted from the replay here: the replay ends here, cut short, and the run "
                                "goes on\n");
    // Shown, the run goes on past its last input as the killed one did:
    // here, standing still where the last key left the player.
    writeFile(dir / "look.script", "wait 5\nscreen\nwait 55\nscreen\n");
    const Result look = run(dir.path(), "--headless look.script --replay game.rep");
    EXPECT_EQ(look.status, 0) << look.err;
    EXPECT_EQ(look.err, "");
    const auto dumps = tallybot::testing::splitDumps(look.out);
    ASSERT_EQ(dumps.size(), 2u) << look.out;
    EXPECT_EQ(dumps[1].header, "@screen 60.000");
    // ...until the game waits for a key: at the title, in a replay cut before its first key.
    writeFile(dir / "game.rep", replay.substr(0, replay.find("k 0 enter")));
    const Result title = run(dir.path(), "--headless look.script --replay game.rep");
    EXPECT_EQ(title.status, 3);
    EXPECT_EQ(title.out, "");
    EXPECT_EQ(title.err, "game.rep: 7: the run parted from the replay here: the replay ends here, cut short, and the "
                         "game waits for a key\n");
}

} // namespace
