// Replays and the files outside the machine, with the real program: a run
// recorded while another run saved to the same table verifies, with the
// scores its screens showed; verifying and showing a replay need no
// writable directory and leave no file; what a replay says of the program it
// hands over to reaches standard error escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

const fs::path SourceDir = fs::path(TALLYBOT_SOURCE_DIR);

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// The program in dir with these arguments, after prefix (an environment or
// a change of user), standard input from /dev/null; its output is kept
// outside dir, which may be read-only.
Result run(const std::string& dir, const std::string& args, const std::string& prefix = "")
{
    const ScratchDir outputs("outputs");
    const std::string cmd = "cd '" + dir + "' && unset TALLYBOT_SCORE_FILE && " + prefix + " '" TALLYBOT_BINARY "' " +
                            args + " </dev/null >'" + (outputs / "out") + "' 2>'" + (outputs / "err") + "'";
    const int raw = std::system(cmd.c_str());
    return {exitStatus(raw), readWhole(outputs / "out"), readWhole(outputs / "err")};
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string script(const std::string& name) { return readWhole((SourceDir / "tests" / "regression" / name).string()); }

// The first n lines of text, and the rest.
std::pair<std::string, std::string> splitAtLine(const std::string& text, int n)
{
    std::size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = text.find('\n', at) + 1;
    return {text.substr(0, at), text.substr(at)};
}

// The numbers after "Score:" and "Hi Score:" on the third row of each screen dump.
std::vector<std::pair<std::string, std::string>> scoreRows(const std::string& out)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& dump : tallybot::testing::splitDumps(out)) {
        if (dump.kind != "screen" || dump.lines.size() < 3)
            continue;
        std::istringstream row(dump.lines[2]);
        std::string word, score, hi;
        while (row >> word) {
            if (word == "Score:" && score.empty())
                row >> score;
            else if (word == "Score:")
                row >> hi;
        }
        if (!score.empty() && !hi.empty())
            rows.emplace_back(score, hi);
    }
    return rows;
}

std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(ReplayFiles, ARunRecordedAcrossAnotherRunsSaveVerifiesWithTheScoresItsScreensShowed)
{
    ScratchDir dir("two-runs");
    // Run A plays two games, its script coming through a pipe: first up to
    // the start of its first game, so that it has read the table.
    const auto [start, rest] = splitAtLine(script("play-again.script"), 20);
    const std::string a = "cd '" + dir.path() + "' && unset TALLYBOT_SCORE_FILE && exec '" TALLYBOT_BINARY
                          "' --headless - --seed 13 --score-file TALLYBOT.SCO --record a.rep >a.out 2>a.err";
    std::FILE* pipe = ::popen(a.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fputs(start.c_str(), pipe);
    std::fflush(pipe);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readWhole(dir / "a.rep").find("\nk 0 enter\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(readWhole(dir / "a.rep").find("\nk 0 enter\n"), std::string::npos) << "run A did not start";

    // Meanwhile run B plays a whole game on the same table and saves 2570.
    writeFile(dir / "b.script", script("level-clear.script") + "wait 150\ntype Ada\nkey enter\nwait 1\nkey q\nwait 3\n");
    const Result b = run(dir.path(), "--headless b.script --seed 5 --score-file TALLYBOT.SCO");
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_NE(readWhole(dir / "TALLYBOT.SCO").find("Ada"), std::string::npos);

    // A plays on: its first game's save takes B's entry in, and its second
    // game shows it as the best score.
    std::fputs(rest.c_str(), pipe);
    ASSERT_EQ(exitStatus(::pclose(pipe)), 0) << readWhole(dir / "a.err");
    const std::string aRep = readWhole(dir / "a.rep");
    EXPECT_NE(aRep.find("\nstart 2000-01-01 00:00:00\nr 0 missing "), std::string::npos) << "A read no table before B saved";
    const std::string aOut = readWhole(dir / "a.out");
    const auto rows = scoreRows(aOut);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_EQ(row.second, "2570") << "game 2 shows B's score as the best, at score " << row.first;
    // The listing after game 2: this run's two games, and B's above them in the all-time table.
    const auto dumps = tallybot::testing::splitDumps(aOut);
    const tallybot::testing::Dump* listing = nullptr;
    for (const auto& d : dumps)
        if (d.kind == "screen" && !d.lines.empty() && d.lines[0].rfind("High scores for current run", 0) == 0)
            listing = &d;
    ASSERT_NE(listing, nullptr);
    ASSERT_GE(listing->lines.size(), 15u);
    EXPECT_EQ(listing->lines[1].substr(0, 40), "   1.         210       Second          ");
    EXPECT_EQ(listing->lines[2].substr(0, 40), "   2.         170       First           ");
    EXPECT_EQ(listing->lines[13].substr(0, 40), "   1.        2570       Ada             ");
    const std::string table = readWhole(dir / "TALLYBOT.SCO");
    EXPECT_NE(table.find("Ada"), std::string::npos);
    EXPECT_NE(table.find("Second"), std::string::npos);

    // The replay plays A's run again exactly, B's save and all, and names
    // the players of A's games.
    const Result verified = run(dir.path(), "--verify a.rep");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.out, "game 1: score 170, level 1, name \"First\"\ngame 2: score 210, level 1, name \"Second\"\n");
    // Shown headless, it gives the same screens, and leaves the table alone.
    std::string keyless;
    std::istringstream all(start + rest);
    for (std::string line; std::getline(all, line);)
        if (line.rfind("key ", 0) != 0 && line.rfind("type ", 0) != 0)
            keyless += line + "\n";
    writeFile(dir / "look.script", keyless);
    const Result shownAgain = run(dir.path(), "--headless look.script --replay a.rep");
    EXPECT_EQ(shownAgain.status, 0) << shownAgain.err;
    EXPECT_EQ(shownAgain.out, aOut);
    EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), table);
}

TEST(ReplayFiles, VerifyingAndShowingAReplayNeedNoWritableDirectoryAndLeaveNoFile)
{
    ScratchDir dir("read-only");
    writeFile(dir / "game.script", script("play-again.script"));
    ASSERT_EQ(run(dir.path(), "--headless game.script --seed 13 --record game.rep").status, 0);
    fs::remove(dir / "game.script");
    fs::remove(dir / "TALLYBOT.SCO");
    writeFile(dir / "look.script", "wait 30\nscreen\nwait 60\nscreen\n");
    writeFile(dir / "old.rep", readWhole((SourceDir / "tests" / "replays" / "score-file-valid.rep").string()));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    // No TMPDIR, and a user who may not write in the directory (root may
    // write anywhere: the run is made as nobody then).
    const std::string as = "env -u TMPDIR" + std::string(::geteuid() == 0 ? " setpriv --reuid=65534 --regid=65534 --clear-groups" : "");
    const auto before = entries(dir.path());
    const auto tmpBefore = entries("/tmp");

    const Result verified = run(dir.path(), "--verify game.rep", as);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "game 1: score 170, level 1, name \"First\"\ngame 2: score 210, level 1, name \"Second\"\n");
    const Result old = run(dir.path(), "--verify old.rep", as);
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.out, "game 1: score 190, level 1, name \"Newcomer\"\n");
    const Result shown = run(dir.path(), "--headless look.script --replay game.rep", as);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(tallybot::testing::splitDumps(shown.out).size(), 2u);

    EXPECT_EQ(entries(dir.path()), before);
    // Nothing in the system's temporary directory either: as nobody, what
    // the runs made there would be nobody's (other tests make theirs meanwhile).
    if (::geteuid() == 0) {
        for (const std::string& name : entries("/tmp")) {
            struct stat st {};
            if (!tmpBefore.count(name) && ::lstat(("/tmp/" + name).c_str(), &st) == 0) {
                EXPECT_NE(st.st_uid, 65534u) << "/tmp/" << name << " was made";
            }
        }
    }
    ::chmod(dir.path().c_str(), 0755);
}

TEST(ReplayFiles, SavesThatFailedWhenTheRunWasRecordedFailAsTheyDidWhenItIsVerified)
{
    ScratchDir dir("failed-saves");
    writeFile(dir / "game.script", script("play-again.script"));
    fs::create_directory(dir / "kept");
    writeFile(dir / "kept/T.SCO", " 500 \r\nOld\r\n01-01-2000  00:00:00\r\n");
    ASSERT_EQ(::chmod((dir / "kept/T.SCO").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "kept").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const Result recorded = run(dir.path(), "--headless game.script --seed 13 --score-file kept/T.SCO --record game.rep", as);
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_NE(recorded.err.find("the high scores could not be saved to kept/T.SCO"), std::string::npos) << recorded.err;
    const std::string rep = readWhole(dir / "game.rep");
    EXPECT_NE(rep.find("%20Permission%20denied -\n"), std::string::npos) << rep; // the saves' error

    const Result verified = run(dir.path(), "--verify game.rep");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "game 1: score 170, level 1, name \"First\"\ngame 2: score 210, level 1, name \"Second\"\n");
    ::chmod((dir / "kept").c_str(), 0755);
}

TEST(ReplayFiles, TheProgramAReplayHandsOverToIsSaidEscaped)
{
    ScratchDir dir("escape");
    std::string rep = readWhole((SourceDir / "tests" / "replays" / "play-again.rep").string());
    const std::string end = "e 4 run BACKMENU\n";
    ASSERT_EQ(rep.substr(rep.size() - end.size()), end);
    rep.replace(rep.size() - end.size(), end.size(), "e 4 run %1B]0;owned%07%1B[2J\n");
    writeFile(dir / "game.rep", rep);
    const Result r = run(dir.path(), "--verify game.rep");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the hand-over to \\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << r.err;
}

} // namespace
