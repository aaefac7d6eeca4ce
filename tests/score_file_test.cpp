#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "game/GameState.h"
#include "platform/Console.h"
#include "platform/headless/HeadlessHost.h"
#include "scores/ScoreFile.h"
#include "scores/ScoreStore.h"
#include "support/HeadlessRun.h"

namespace tallybot {
void PrintTo(const ScoreEntry& e, std::ostream* os)
{
    *os << "{" << e.score << ", \"" << e.name << "\", \"" << e.stamp << "\"}";
}
} // namespace tallybot

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's lines for places given as score text, name and stamp; the
// places not given are empty.
std::string fileOf(const std::vector<std::array<std::string, 3>>& places, const std::string& end = "\r\n")
{
    std::string out;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i < places.size())
            out += places[i][0] + end + places[i][1] + end + places[i][2] + end;
        else
            out += " 0 " + end + end + end;
    }
    return out;
}

// A headless host that keeps the last exit note, so that tests can read it.
struct NoteHost : Host {
    NoteHost() : inner(script, stdout, DisplayKind::Palette) { inner.preload(); }
    void attach(const TextScreen& screen) override { inner.attach(screen); }
    double now() override { return inner.now(); }
    void sleepUntil(double t) override { inner.sleepUntil(t); }
    bool readKey(std::string& key) override { return inner.readKey(key); }
    void waitForKey() override { inner.waitForKey(); }
    void setCursorVisible(bool visible) override { inner.setCursorVisible(visible); }
    DisplayKind display() override { return inner.display(); }
    std::tm localTime() override { return inner.localTime(); }
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string& line) override { note = line; }
    [[noreturn]] void runProgram(const std::string& name) override { inner.runProgram(name); }

    std::istringstream script{"wait 100\n"};
    HeadlessHost inner;
    std::string note = "(never set)";
};

struct ScoreFileTest : ::testing::Test {
    ScoreFileTest() { g.scoreFilePath = scratch / "TALLYBOT.SCO"; }
    ScratchDir scratch;
    std::string dir = scratch.path();
    NoteHost host;
    Console con{host, 1u};
    GameState g;
};

ScoreTable sampleTable()
{
    ScoreTable t;
    t.entries[0] = {12340, "Alice", "03-14-2024  09:26:53"};
    t.entries[1] = {1230, "Bob", "12-31-1999  23:59:59"};
    t.entries[2] = {10, "Carol", "01-01-2000  00:00:00"};
    return t;
}

} // namespace

TEST(ScoreFileText, ThirtyLinesEndedByCrLfInTheNumberForm)
{
    const std::string expected = " 12340 \r\nAlice\r\n03-14-2024  09:26:53\r\n"
                                 " 1230 \r\nBob\r\n12-31-1999  23:59:59\r\n"
                                 " 10 \r\nCarol\r\n01-01-2000  00:00:00\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n"
                                 " 0 \r\n\r\n\r\n";
    EXPECT_EQ(scoreFileText(sampleTable()), expected);
}

TEST_F(ScoreFileTest, SaveAndLoadGiveBackEveryNameAndStampVerbatim)
{
    ScoreTable t;
    t.entries[0] = {5000, "Smith, John", "01-02-2003  04:05:06"};
    t.entries[1] = {4000, "\"quoted\"", ""};
    t.entries[2] = {3000, "  blanks around  ", " stamp with blanks "};
    t.entries[3] = {2000, "", "an empty name"};
    t.entries[4] = {1000, std::string("\x82t\xE9 \x1B[2J\x07", 9), "escape and CP437 bytes"};
    t.entries[5] = {-5, "negative", "as found"};
    g.allTime = t;
    saveScoreFile(g, con);
    EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(t));

    GameState fresh;
    fresh.scoreFilePath = g.scoreFilePath;
    loadScoreFile(fresh, con);
    EXPECT_EQ(fresh.allTime, t);
    EXPECT_FALSE(fresh.scoreFileKeepOld);
    EXPECT_EQ(host.note, "");
}

TEST_F(ScoreFileTest, UnorderedScoresStayInTheFileOrder)
{
    writeBytes(g.scoreFilePath, fileOf({{" 100 ", "low", "a"}, {" 900 ", "high", "b"}, {" 50 ", "lower", "c"}}));
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime.entries[0].score, 100);
    EXPECT_EQ(g.allTime.entries[1].score, 900);
    EXPECT_EQ(g.allTime.entries[2].score, 50);
    EXPECT_EQ(findPlace(g.allTime, 200), 1);
    EXPECT_FALSE(g.scoreFileKeepOld); // written as the game writes it
}

TEST(ReadScoreFile, BadFilesGiveTheEntriesTheyHoldAndNeverFail)
{
    const ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string hugeName(5 * 1024 * 1024, 'N');
    std::string binary;
    for (int i = 0; i < 2000; ++i)
        binary += static_cast<char>((i * 37 + 11) % 256);
    using S = LoadedScores::Status;
    struct Case {
        const char* what;
        std::string bytes;
        S status;
        std::vector<ScoreEntry> expected; // places 1 on; the rest empty
        bool anyEntries = false;          // whatever it holds, it is read without harm
    } cases[] = {
        {"empty", "", S::Exact, {}},
        {"short", " 300 \r\nAnn\r\n01-01-2000  00:00:01\r\n 200 \r\nBen\r\n", S::Partial,
         {{300, "Ann", "01-01-2000  00:00:01"}, {200, "Ben", ""}}},
        {"last line without its end", fileOf({{" 7 ", "x", "y"}}).substr(0, 10), S::Partial, {{7, "x", "y"}}},
        {"a score that is not a number", fileOf({{" 300 ", "Ann", "a"}, {"lots", "Ben", "b"}, {" 100 ", "Cy", "c"}}),
         S::Partial, {{300, "Ann", "a"}, {}, {100, "Cy", "c"}}},
        {"not numbers either", fileOf({{"inf", "a", "a"}, {"nan", "b", "b"}, {"0x10", "c", "c"}, {"1 2", "d", "d"}}),
         S::Partial, {}},
        {"blanks around the number, other number forms",
         fileOf({{"\t  1230", "a", "a"}, {"+45", "b", "b"}, {"1e3 ", "c", "c"}}), S::Partial,
         {{1230, "a", "a"}, {45, "b", "b"}, {1000, "c", "c"}}},
        {"LF line ends", fileOf({{" 300 ", "Ann", "s"}}, "\n"), S::Partial, {{300, "Ann", "s"}}},
        {"more than 30 lines", fileOf({{" 300 ", "Ann", "s"}}) + "extra\r\n", S::Partial, {{300, "Ann", "s"}}},
        {"a huge name line", fileOf({{" 300 ", hugeName, "s"}}), S::Partial,
         {{300, std::string(MaxScoreLine, 'N'), "s"}}},
        {"binary", binary, S::Partial, {}, true},
        // Kept only in part, a file of one long line is still not empty.
        {"one huge line and nothing else", std::string(300, 'x'), S::Partial, {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/case.sco";
        writeBytes(path, c.bytes);
        const LoadedScores loaded = readScoreFile(path);
        EXPECT_EQ(loaded.status, c.status) << c.what;
        for (std::size_t i = 0; !c.anyEntries && i < 10; ++i) {
            const ScoreEntry want = i < c.expected.size() ? c.expected[i] : ScoreEntry{};
            EXPECT_EQ(loaded.table.entries[i], want) << c.what << ", place " << i + 1;
        }
        EXPECT_EQ(loaded.problem.empty(), c.status != S::Partial) << c.what;
    }
    EXPECT_EQ(readScoreFile(dir + "/missing.sco").status, S::Missing);
}

TEST_F(ScoreFileTest, AFileThatCannotBeParsedIsKeptBeforeTheFirstSave)
{
    const std::string old = fileOf({{" 300 ", "Ann", "a"}, {"garbage", "Ben", "b"}});
    writeBytes(g.scoreFilePath, old);
    loadScoreFile(g, con);
    EXPECT_TRUE(g.scoreFileKeepOld);
    EXPECT_EQ(g.allTime.entries[0].score, 300);
    EXPECT_EQ(g.allTime.entries[1].score, 0);

    g.allTime.entries[1] = {200, "Dee", "d"};
    saveScoreFile(g, con);
    const std::string backup = g.scoreFilePath + ".bak";
    EXPECT_EQ(readWhole(backup), old);
    EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(g.allTime));
    EXPECT_NE(host.note.find(".bak"), std::string::npos) << host.note;

    // Later saves replace the file only; the backup stays as it was made.
    writeBytes(backup, "kept");
    saveScoreFile(g, con);
    EXPECT_EQ(readWhole(backup), "kept");
}

TEST_F(ScoreFileTest, GoodMissingAndEmptyFilesAreReplacedWithoutBackup)
{
    for (const char* bytes : {"good", "missing", ""}) {
        fs::remove(g.scoreFilePath);
        if (std::string(bytes) == "good")
            writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
        else if (std::string(bytes).empty())
            writeBytes(g.scoreFilePath, "");
        loadScoreFile(g, con);
        EXPECT_FALSE(g.scoreFileKeepOld) << bytes;
        saveScoreFile(g, con);
        EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak")) << bytes;
        EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(g.allTime)) << bytes;
    }
    EXPECT_EQ(g.allTime, ScoreTable{});
}

TEST_F(ScoreFileTest, AFailedSaveKeepsTheTableAndSaysWhyUntilASaveWorks)
{
    g.scoreFilePath = dir + "/not-yet/TALLYBOT.SCO";
    g.allTime = sampleTable();
    saveScoreFile(g, con);
    EXPECT_FALSE(g.scoreSaveError.empty());
    EXPECT_EQ(g.allTime, sampleTable());
    EXPECT_NE(host.note.find("could not be saved"), std::string::npos) << host.note;
    EXPECT_NE(host.note.find("No such file or directory"), std::string::npos) << host.note;
    EXPECT_EQ(host.note.find('\n'), std::string::npos);

    fs::create_directory(dir + "/not-yet");
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_EQ(host.note, "");
    EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(sampleTable()));
}

TEST_F(ScoreFileTest, AnUnreadableFileIsNeverOverwritten)
{
    // A directory where the file should be: it opens, but cannot be read.
    fs::create_directory(g.scoreFilePath);
    writeBytes(g.scoreFilePath + "/inside", "precious");
    loadScoreFile(g, con);
    EXPECT_TRUE(g.scoreFileKeepOld);
    EXPECT_EQ(g.allTime, ScoreTable{});

    g.allTime = sampleTable();
    saveScoreFile(g, con);
    EXPECT_FALSE(g.scoreSaveError.empty());
    EXPECT_EQ(readWhole(g.scoreFilePath + "/inside"), "precious");
    EXPECT_NE(host.note.find("could not be saved"), std::string::npos) << host.note;
}

TEST_F(ScoreFileTest, ASaveFollowsALinkKeepsPermissionsAndNeverReplacesADevice)
{
    // A link to the table elsewhere stays a link, and the file keeps its mode.
    const std::string target = dir + "/kept-elsewhere.sco";
    writeBytes(target, scoreFileText(ScoreTable{}));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, g.scoreFilePath);
    g.allTime = sampleTable();
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_TRUE(fs::is_symlink(g.scoreFilePath));
    EXPECT_EQ(readWhole(target), scoreFileText(sampleTable()));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Something that is not a regular file (here a pipe with a reader) is
    // written into, not renamed over.
    const std::string pipe = dir + "/pipe.sco";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    g.scoreFilePath = pipe;
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::string received(4096, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    received.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(received, scoreFileText(sampleTable()));
}
