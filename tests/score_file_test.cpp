/*
 * Checks how the all-time high scores go to and from the disk: the bytes a save writes, what a
 * load makes of a damaged or foreign file, and what happens to the file a save finds. The usual
 * path puts exact bytes on the disk, loads them into a GameState, enters a score, saves, and then
 * compares the file, its backups, its inode or mode and the note left for the player. The fixture
 * gives a test its own directory, host, console and state; tests of several runs make further
 * states on that one console, so host.note holds what the latest call set, whichever run it came
 * from. Tests about ownership and permissions act differently under root, and skip where the
 * identity or group they need is not to be had.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "game/GameState.h"
#include "game/scores/ScoreFile.h"
#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"
#include "hosts/headless/HeadlessHost.h"
#include "pc/Console.h"
#include "support/HeadlessRun.h"

namespace tallybot {
// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the
// namespace of the types they print. Without them a failed comparison would show an entry in
// GoogleTest's fallback form, not as score, name and stamp.
void PrintTo(const ScoreEntry& e, std::ostream* os)
{
    *os << "{" << e.score << ", \"" << e.name << "\", \"" << e.stamp << "\"}";
}
void PrintTo(const ScoreTable& t, std::ostream* os)
{
    // Empty places are left out to keep a failure message short. The price is that a gap does not
    // show: a table with places 1 and 3 filled prints like one with places 1 and 2 filled.
    for (const ScoreEntry& e : t.entries)
        if (!(e == ScoreEntry{}))
            PrintTo(e, os);
}
} // namespace tallybot

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The tables these tests read and save are files on the disk.
DiskFiles disk;

// Replaces whatever the file held. Binary mode keeps CR and LF as given, and the temporary stream
// is closed at the end of the statement, so the bytes can be read back on the next line.
void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's lines for places given as score text, name and stamp; the
// places not given are empty.
std::string fileOf(const std::vector<std::array<std::string, 3>>& places, const std::string& end = "\r\n")
{
    // The result has ten places of three lines, thirty line ends in all, however few places are
    // given; places past the tenth are ignored. Score texts go in unchanged, so a caller who wants
    // the game's own form must write the blanks too, as in " 300 ".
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
    // The calls go on to a real headless host, except for the two that a test has to control or
    // see: clockSeed and setExitNote.
    NoteHost() : inner(script, stdout, DisplayKind::Palette) { inner.check(); }
    void attach(const TextScreen& screen, KeyboardBuffer& keys) override { inner.attach(screen, keys); }
    double now() override { return inner.now(); }
    void sleepUntil(double t) override { inner.sleepUntil(t); }
    bool readKey(std::string& key) override { return inner.readKey(key); }
    void waitForKey() override { inner.waitForKey(); }
    void setCursorVisible(bool visible) override { inner.setCursorVisible(visible); }
    DisplayKind display() override { return inner.display(); }
    std::tm localTime() override { return inner.localTime(); }
    // A fixed seed, so that nothing taken from it changes from one run of the tests to the next.
    std::uint32_t clockSeed() override { return 1; }
    // Each call replaces the note before it, and an empty line clears it. The note stops here and
    // is not handed to the inner host.
    void setExitNote(const std::string& line) override { note = line; }
    Files& files() override { return inner.files(); }
    [[noreturn]] void runProgram(const std::string& name) override { inner.runProgram(name); }

    // Must be declared before inner: members are built in the order of their declaration, and
    // inner is constructed from this stream.
    std::istringstream script{"wait 100\n"};
    HeadlessHost inner;
    // Differs from the empty string on purpose: a test that expects "" then also proves that a
    // load or save did set the note, instead of passing because nobody touched it.
    std::string note = "(never set)";
};

// The order of the members matters: dir is taken from scratch, and con is built on host. The
// constructor's body runs after all of them and only sets the path, so a test starts with no score
// file on the disk.
struct ScoreFileTest : ::testing::Test {
    ScoreFileTest() { g.scoreFilePath = scratch / "TALLYBOT.SCO"; }
    ScratchDir scratch;
    std::string dir = scratch.path();
    NoteHost host;
    Console con{host, 1u};
    GameState g;
};

// The scores fall from place to place and seven places stay empty, so an entry made by a test
// finds room and nothing drops off the end. A score of 5000, for instance, lands between 12340 and
// 1230.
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
    // Spelled out by hand and not built with fileOf, so that the expected bytes depend on no
    // helper. A score has a blank on either side, an empty place is " 0 " with two empty lines,
    // and the last line has its end as well.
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
    // Texts that a format with separators, trimming or escapes would spoil: a comma, quotes, outer
    // blanks, control characters, bytes above 127. The negative score stands above empty places of
    // 0, so the table must not be sorted on its way either.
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

    // A second state, so that the table compared below can only have come from the file.
    GameState fresh;
    fresh.scoreFilePath = g.scoreFilePath;
    loadScoreFile(fresh, con);
    EXPECT_EQ(fresh.allTime, t);
    EXPECT_EQ(host.note, "");
}

TEST_F(ScoreFileTest, UnorderedScoresStayInTheFileOrder)
{
    writeBytes(g.scoreFilePath, fileOf({{" 100 ", "low", "a"}, {" 900 ", "high", "b"}, {" 50 ", "lower", "c"}}));
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime.entries[0].score, 100);
    EXPECT_EQ(g.allTime.entries[1].score, 900);
    EXPECT_EQ(g.allTime.entries[2].score, 50);
    // 200 beats the 100 at the top, and that settles its place: the 900 further down does not push
    // it lower, though the table is out of order.
    EXPECT_EQ(findPlace(g.allTime, 200), 1);
}

TEST(ReadScoreFile, BadFilesGiveTheEntriesTheyHoldAndNeverFail)
{
    const ScratchDir scratch;
    const std::string dir = scratch.path();
    // Long, but within what is read of a file.
    const std::string hugeName(60000, 'N');
    std::string binary;
    // 37 has no factor in common with 256, so each run of 256 bytes holds every byte value once,
    // zero bytes, CR and LF among them. The 2000 bytes are the same on each run of the test.
    for (int i = 0; i < 2000; ++i)
        binary += static_cast<char>((i * 37 + 11) % 256);
    using S = LoadedScores::Status;
    // The status and inFull are separate answers. Exact goes with an empty file or one in the
    // game's own form; Partial covers any other content, even where nothing was lost. So "2.5" is
    // read as 3 and counts as read in full, while "1e300" is cut to the largest score and does
    // not. The case without its last line end keeps ten bytes, up to "y" and a lone CR, and still
    // gives the stamp "y".
    struct Case {
        const char* what;
        std::string bytes;
        S status;
        bool inFull;                      // nothing in the file was lost in reading
        std::vector<ScoreEntry> expected; // places 1 on; the rest empty
        bool anyEntries = false;          // whatever it holds, it is read without harm
    } cases[] = {
        {"empty", "", S::Exact, true, {}},
        {"short", " 300 \r\nAnn\r\n01-01-2000  00:00:01\r\n 200 \r\nBen\r\n", S::Partial, true,
         {{300, "Ann", "01-01-2000  00:00:01"}, {200, "Ben", ""}}},
        {"last line without its end", fileOf({{" 7 ", "x", "y"}}).substr(0, 10), S::Partial, true, {{7, "x", "y"}}},
        {"a score that is not a number", fileOf({{" 300 ", "Ann", "a"}, {"lots", "Ben", "b"}, {" 100 ", "Cy", "c"}}),
         S::Partial, false, {{300, "Ann", "a"}, {}, {100, "Cy", "c"}}},
        {"not numbers either", fileOf({{"inf", "a", "a"}, {"nan", "b", "b"}, {"0x10", "c", "c"}, {"1 2", "d", "d"}}),
         S::Partial, false, {}},
        {"blanks around the number, other number forms",
         fileOf({{"\t  1230", "a", "a"}, {"+45", "b", "b"}, {"1e3 ", "c", "c"}}), S::Partial, true,
         {{1230, "a", "a"}, {45, "b", "b"}, {1000, "c", "c"}}},
        {"fractions: the whole numbers the game writes", fileOf({{"2.5", "a", "a"}, {"-0.4", "b", "b"}}), S::Partial,
         true, {{3, "a", "a"}, {0, "b", "b"}}},
        {"a score too large to write back", fileOf({{"1e300", "a", "a"}}), S::Partial, false,
         {{largestScore(), "a", "a"}}},
        {"LF line ends", fileOf({{" 300 ", "Ann", "s"}}, "\n"), S::Partial, true, {{300, "Ann", "s"}}},
        {"more than 30 lines", fileOf({{" 300 ", "Ann", "s"}}) + "extra\r\n", S::Partial, true, {{300, "Ann", "s"}}},
        {"a huge name line", fileOf({{" 300 ", hugeName, "s"}}), S::Partial, false,
         {{300, std::string(MaxScoreLine, 'N'), "s"}}},
        {"more than a table could ever take: the start is read",
         fileOf({{" 300 ", "Ann", "s"}}) + std::string(MaxScoreFileBytes, '\n'), S::Partial, false,
         {{300, "Ann", "s"}}},
        {"a name line past the end of what is read", fileOf({{" 300 ", std::string(MaxScoreFileBytes, 'N'), "s"}}),
         S::Partial, false, {{300, std::string(MaxScoreLine, 'N'), ""}}},
        {"binary", binary, S::Partial, false, {}, true},
        // Kept only in part, a file of one long line is still not empty.
        {"one huge line and nothing else", std::string(300, 'x'), S::Partial, false, {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/case.sco";
        writeBytes(path, c.bytes);
        const LoadedScores loaded = readScoreFile(disk, path);
        EXPECT_EQ(loaded.status, c.status) << c.what;
        EXPECT_EQ(loaded.readInFull, c.inFull) << c.what;
        // With anyEntries set the loop does not run at all. Otherwise all ten places are compared,
        // so an entry turning up beyond the expected ones fails the case too.
        for (std::size_t i = 0; !c.anyEntries && i < 10; ++i) {
            const ScoreEntry want = i < c.expected.size() ? c.expected[i] : ScoreEntry{};
            EXPECT_EQ(loaded.table.entries[i], want) << c.what << ", place " << i + 1;
        }
        // A problem is worded for Partial and for no other status here: the two go together, and a
        // caller may test either.
        EXPECT_EQ(loaded.problem.empty(), c.status != S::Partial) << c.what;
    }
    // Missing is a status of its own, apart from the empty file in the table above, which counts
    // as Exact.
    EXPECT_EQ(readScoreFile(disk, dir + "/missing.sco").status, S::Missing);
}

TEST_F(ScoreFileTest, AFileThatCannotBeParsedIsKeptBeforeTheFirstSave)
{
    const std::string old = fileOf({{" 300 ", "Ann", "a"}, {"garbage", "Ben", "b"}});
    writeBytes(g.scoreFilePath, old);
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime.entries[0].score, 300);
    // The unreadable score costs the whole second entry, but its three lines are still counted as
    // one place, so the lines after it keep their places.
    EXPECT_EQ(g.allTime.entries[1].score, 0);

    // Fills the place that the garbage left empty, so that the saved file differs from the old one
    // in more than the lost entry.
    g.allTime.entries[1] = {200, "Dee", "d"};
    saveScoreFile(g, con);
    const std::string backup = g.scoreFilePath + ".bak";
    EXPECT_EQ(readWhole(backup), old);
    EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(g.allTime));
    EXPECT_NE(host.note.find(".bak"), std::string::npos) << host.note;

    // Later saves replace the file only; the backup stays as it was made.
    writeBytes(backup, "kept");
    // The marker written into the backup would be overwritten if this save made the backup afresh.
    // The score file is in the game's own form by now, so there is nothing to keep.
    saveScoreFile(g, con);
    EXPECT_EQ(readWhole(backup), "kept");
}

TEST_F(ScoreFileTest, GoodMissingAndEmptyFilesAreReplacedWithoutBackup)
{
    // The words serve as labels for failures and as selectors: "good" writes a whole table,
    // "missing" writes nothing, and the empty string makes an empty file.
    for (const char* bytes : {"good", "missing", ""}) {
        // Does nothing, and does not throw, when the file is not there, as on the first pass.
        fs::remove(g.scoreFilePath);
        if (std::string(bytes) == "good")
            writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
        else if (std::string(bytes).empty())
            writeBytes(g.scoreFilePath, "");
        loadScoreFile(g, con);
        saveScoreFile(g, con);
        EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak")) << bytes;
        EXPECT_EQ(readWhole(g.scoreFilePath), scoreFileText(g.allTime)) << bytes;
    }
    // The state is shared by the three passes, and the first filled it with the sample table.
    // Loading the empty file must have cleared it, or old scores would be saved into a new file.
    EXPECT_EQ(g.allTime, ScoreTable{});
}

TEST_F(ScoreFileTest, AFailedSaveKeepsTheTableAndSaysWhyUntilASaveWorks)
{
    // The parent directory does not exist, so no file can be made there, whoever runs the tests,
    // root included.
    g.scoreFilePath = dir + "/not-yet/TALLYBOT.SCO";
    g.allTime = sampleTable();
    saveScoreFile(g, con);
    EXPECT_FALSE(g.scoreSaveError.empty());
    EXPECT_EQ(g.allTime, sampleTable());
    EXPECT_NE(host.note.find("could not be saved"), std::string::npos) << host.note;
    EXPECT_NE(host.note.find("No such file or directory"), std::string::npos) << host.note;
    // The note has to stay a single line, whatever the system's message adds to it.
    EXPECT_EQ(host.note.find('\n'), std::string::npos);

    // Only the obstacle goes; the state is the same one. The table it kept through the failure is
    // what the second save writes, and that save must also clear both the error and the note.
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
    // Content inside the directory shows whether a save removed or replaced it.
    writeBytes(g.scoreFilePath + "/inside", "precious");
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime, ScoreTable{});

    // Set after the load, which left the table empty, so that the save has something to write and
    // a reason to touch the path.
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
    // Mode 0600 is narrower than what a new file commonly gets, so a replacement made without
    // copying the mode would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, g.scoreFilePath);
    g.allTime = sampleTable();
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_TRUE(fs::is_symlink(g.scoreFilePath));
    EXPECT_EQ(readWhole(target), scoreFileText(sampleTable()));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Something that is not a regular file (here a pipe with a reader) is
    // neither written into nor renamed over: the save fails and says why.
    const std::string pipe = dir + "/pipe.sco";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // O_NONBLOCK lets the open return at once; without it, opening a FIFO to read waits for a
    // writer. With a reader present a writer could open the pipe and write, so a save that tried
    // would get through and be noticed below.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    g.scoreFilePath = pipe;
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "it is a FIFO, not a regular file");
    EXPECT_EQ(host.note, "tallybot: the high scores could not be saved to " + pipe + ": it is a FIFO, not a regular file");
    EXPECT_TRUE(fs::is_fifo(pipe));
    char byte;
    // With nothing written, read gives 0 when no writer is left, or -1 when one still holds the
    // pipe open. Only a positive count means that bytes were written.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the pipe";
    ::close(reader);
    EXPECT_EQ(g.allTime, sampleTable());
}

namespace {

// A run of the game on the fixture's file: what it read at start-up.
GameState startedOn(const std::string& path, Console& con)
{
    // Each call gives a state of its own, so two calls on one path stand for two copies of the
    // game that started at the same time.
    GameState g;
    g.scoreFilePath = path;
    loadScoreFile(g, con);
    return g;
}

// What the end of a game does to the all-time table.
void enterInto(ScoreTable& table, const ScoreEntry& entry)
{
    // A score that earns no place gives an empty optional, and the table stays as it was.
    if (const auto place = findPlace(table, entry.score))
        insertEntry(table, *place, entry);
}
void enter(GameState& g, const ScoreEntry& entry) { enterInto(g.allTime, entry); }

struct stat statOf(const std::string& path)
{
    // lstat looks at the path itself and not through a link. If it fails, the test is marked as
    // failed but goes on with a zeroed struct.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace

TEST_F(ScoreFileTest, ASaveEntersWhatOtherRunsSavedMeanwhileAndShowsTheMergedTable)
{
    writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
    // Two runs read the same file at start-up; each ends a game, one after the other.
    GameState first = startedOn(g.scoreFilePath, con);
    // Has to be read before the first run saves: the second run then knows nothing of the entry
    // "First" until its own save meets it in the file.
    GameState second = startedOn(g.scoreFilePath, con);
    enter(first, {5000, "First", "01-01-2000  00:01:00"});
    saveScoreFile(first, con);
    enter(second, {700, "Second", "01-01-2000  00:02:00"});
    saveScoreFile(second, con);
    EXPECT_EQ(second.scoreSaveError, "");

    // Built from the starting table by the same rule the runs use: 12340, 5000, 1230, 700, 10.
    // Neither run had seen all five before its save.
    ScoreTable expected = sampleTable();
    enterInto(expected, {5000, "First", "01-01-2000  00:01:00"});
    enterInto(expected, {700, "Second", "01-01-2000  00:02:00"});
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table, expected);
    // The second run shows the table as it now is: the Hi Score, the listing.
    EXPECT_EQ(second.allTime, expected);

    // The first run's next save keeps the second's entry, and enters its own once.
    enter(first, {20, "First again", "01-01-2000  00:03:00"});
    // This run's table still lacks the 700. The save has to take that in from the file and add
    // only the 20, giving 12340, 5000, 1230, 700, 20, 10, without entering the 5000 a second time.
    saveScoreFile(first, con);
    enterInto(expected, {20, "First again", "01-01-2000  00:03:00"});
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table, expected);
    EXPECT_EQ(first.allTime, expected);
    // A save with nothing new writes the file as it is.
    saveScoreFile(second, con);
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table, expected);
    EXPECT_EQ(second.allTime, expected);
    EXPECT_EQ(host.note, "");
}

TEST_F(ScoreFileTest, AnEntryOfAFailedSaveIsEnteredOnceByTheNextSave)
{
    writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
    GameState run = startedOn(g.scoreFilePath, con);
    GameState other = startedOn(g.scoreFilePath, con);
    enter(other, {900, "Other", "b"});
    saveScoreFile(other, con);

    // The directory may not be written for a moment: the save fails.
    enter(run, {600, "Mine", "a"});
    const std::string dirOnly = g.scoreFilePath.substr(0, g.scoreFilePath.rfind('/'));
    // The table steps aside and a directory takes its name, which a save cannot replace with a
    // file. Unlike taking away permissions, this stops root as well.
    fs::rename(g.scoreFilePath, dirOnly + "/aside.sco");
    fs::create_directory(g.scoreFilePath);
    saveScoreFile(run, con);
    EXPECT_NE(run.scoreSaveError, "");
    // Removes a directory only if it is empty and throws otherwise, so the failed save must not
    // have left anything inside it.
    fs::remove(g.scoreFilePath);
    fs::rename(dirOnly + "/aside.sco", g.scoreFilePath);

    // "Mine" is in the run's table but never reached the file, while "Other" is in the file but
    // not in the run's table. The save must tell the two apart and end with 12340, 1230, 900, 600,
    // 10.
    saveScoreFile(run, con);
    EXPECT_EQ(run.scoreSaveError, "");
    ScoreTable expected = sampleTable();
    enterInto(expected, {900, "Other", "b"});
    enterInto(expected, {600, "Mine", "a"});
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table, expected);
    EXPECT_EQ(run.allTime, expected);
}

namespace {

// Runs fn in a child process as a player without the powers of root: as
// the user nobody, who is given dir, when the tests run as root; else as
// the user running them.  What fn returns, or nothing when the child could
// not take that identity.
std::optional<std::string> asPlayer(const std::string& dir, const std::function<std::string()>& fn)
{
    constexpr uid_t Nobody = 65534;
    const bool root = ::geteuid() == 0;
    // Done before the fork, while still root, so that the child may make and rename files in the
    // directory.
    if (root && ::chown(dir.c_str(), Nobody, Nobody) != 0)
        return std::nullopt;
    int pipeEnds[2];
    // The child works on a copy of this process's memory: what fn changes in a state or a host is
    // lost when the child ends. Its text comes back through this pipe, and anything else must be
    // read from the disk.
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The order matters: the groups must go first, since after setuid the process no longer
        // has the right to change them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            _exit(3);
        const std::string out = fn();
        const bool written = ::write(pipeEnds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        // _exit ends the child here: it must not return into the test, run exit handlers, or flush
        // output buffers it copied from the parent. Codes 3 and 4 both reach the caller as an
        // empty optional.
        _exit(written ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buf[4096];
    // Ends when read gives 0, which takes every write end closed; that is why the parent closed
    // its own first. Reading comes before waiting, because a child with more to say than the pipe
    // holds would block, and the parent would wait for it forever.
    for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    // A failed fork is caught before waitpid, to which -1 would mean any child. In that case the
    // loop above ended at once, since no one held the write end.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

} // namespace

TEST_F(ScoreFileTest, AFileThePlayerMayNotWriteIsLeftAsItIsAndTheNoteSaysWhy)
{
    const std::string old = scoreFileText(sampleTable());
    writeBytes(g.scoreFilePath, old);
    // 65534 is the identity that asPlayer takes on under root. The player therefore owns both the
    // file and its directory, and only the file's mode stands in the way.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(g.scoreFilePath.c_str(), 65534, 65534), 0);
    }
    // Renaming a new file over this one needs write permission on the directory alone, which the
    // player has. The save must therefore look at the file's own mode and respect it.
    ASSERT_EQ(::chmod(g.scoreFilePath.c_str(), 0444), 0);
    // Taken after the chown and chmod, so that any later difference comes from the save.
    const struct stat before = statOf(g.scoreFilePath);

    const std::optional<std::string> note = asPlayer(dir, [&] {
        // Runs in the child. An expectation placed here would fail unseen by the parent, so the
        // note is returned and checked outside.
        GameState run = startedOn(g.scoreFilePath, con);
        enter(run, {99999, "Player", "01-01-2000  00:00:01"});
        saveScoreFile(run, con);
        return host.note;
    });
    if (!note)
        GTEST_SKIP() << "no identity without the powers of root to be had";
    EXPECT_EQ(*note, "tallybot: the high scores could not be saved to " + g.scoreFilePath +
                         ": may not write to it: Permission denied");
    EXPECT_EQ(readWhole(g.scoreFilePath), old);
    const struct stat after = statOf(g.scoreFilePath);
    // A file renamed into place would have an inode of its own, even with the same bytes and mode.
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed over";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak"));
}

TEST_F(ScoreFileTest, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (owner == 0) {
        owner = 65534;
        group = 12345; // a group of no one: only root may give it
    } else {
        // Another group of the player's, which a save must keep.
        gid_t groups[256];
        // Gives -1 on failure; the loop then does not run, found stays false and the test is
        // skipped.
        const int n = ::getgroups(256, groups);
        bool found = false;
        for (int i = 0; i < n && !found; ++i)
            if (groups[i] != group)
                group = groups[i], found = true;
        if (!found)
            GTEST_SKIP() << "the player is in one group only";
    }
    // An owner who is not root may give a file only to a group they belong to, hence the search
    // above.
    ASSERT_EQ(::chown(g.scoreFilePath.c_str(), owner, group), 0);
    // A new file made under the common umask of 022 would have no group write permission, so 0664
    // survives only if the save sets the mode itself.
    ASSERT_EQ(::chmod(g.scoreFilePath.c_str(), 0664), 0);

    loadScoreFile(g, con);
    enter(g, {99999, "Player", "01-01-2000  00:00:01"});
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    const struct stat after = statOf(g.scoreFilePath);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table.entries[0].name, "Player");
}

TEST_F(ScoreFileTest, TheNewFileIsNeverOpenToMoreThanTheTableItReplaces)
{
    writeBytes(g.scoreFilePath, scoreFileText(sampleTable()));
    ASSERT_EQ(::chmod(g.scoreFilePath.c_str(), 0640), 0);
    // The widest umask: the new file's first mode is the program's alone.
    const mode_t umask = ::umask(0);
    std::vector<mode_t> seen; // the new file's mode as it is made
    // The hook is called at the steps of a save, and returning 0 lets the save go on. The Mode
    // step comes when the new file exists but has not yet taken the old one's mode, so what is
    // seen here is the mode it was created with.
    DiskFiles hooked([&](FileStep step) {
        if (step == FileStep::Mode)
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().find(".new-") != std::string::npos)
                    seen.push_back(statOf(entry.path().string()).st_mode & 07777);
        return 0;
    });
    // Goes to saveScoreTable directly, since that takes the DiskFiles with the hook. The sample
    // table is passed as the one last read, which is just what the file holds.
    ScoreTable table = sampleTable();
    enterEntries(table, {{99999, "Player", "01-01-2000  00:00:01"}});
    const ScoreSave save = saveScoreTable(hooked, g.scoreFilePath, sampleTable(), table);
    ::umask(umask);
    EXPECT_EQ(save.error, "");
    // Without this check the loop below would pass even if the hook had never found a new file.
    ASSERT_FALSE(seen.empty());
    // No bit outside 0640 may be set. A mode of 0600 passes; 0644 would leave 04, read permission
    // for others, and fail.
    for (const mode_t mode : seen)
        EXPECT_EQ(mode & ~0640u, 0u) << std::oct << mode;
    EXPECT_EQ(statOf(g.scoreFilePath).st_mode & 07777, 0640u);
}

TEST_F(ScoreFileTest, AnOversizedTableIsKeptByASecondNameNotByACopy)
{
    // Far larger than a table: only its first 64 KiB are ever read.
    writeBytes(g.scoreFilePath, fileOf({{" 100 ", "old", "a"}}));
    // Stretches the file to 64 MiB of zero bytes without writing them, which is quick, and on many
    // file systems takes hardly any room.
    ASSERT_EQ(::truncate(g.scoreFilePath.c_str(), 64L << 20), 0);
    const ino_t oldFile = statOf(g.scoreFilePath).st_ino;
    loadScoreFile(g, con);
    enter(g, {99999, "Player", "01-01-2000  00:00:01"});
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    const struct stat kept = statOf(g.scoreFilePath + ".bak");
    // A copy would have a new inode and would cost as much time and space as the file is long; a
    // hard link costs the same for any size.
    EXPECT_EQ(kept.st_ino, oldFile) << "the old file itself, under a second name";
    EXPECT_EQ(kept.st_size, 64L << 20);
    EXPECT_EQ(readScoreFile(disk, g.scoreFilePath).table.entries[0].name, "Player");
}

TEST_F(ScoreFileTest, ASaveWithEveryBackupNameTakenGoesOnAndSaysSo)
{
    const std::string path = g.scoreFilePath;
    // Each backup holds another table, so that none is the file found.
    for (int n = 0; n < 1000; ++n)
        writeBytes(path + (n == 0 ? ".bak" : ".bak." + std::to_string(n)), "backup " + std::to_string(n) + "\n");
    // LF line ends, no blanks around the 100 and two lines in place of thirty: not the game's
    // form, so the save wants a backup and finds no free name for it.
    writeBytes(path, "100\nin another form\n");
    loadScoreFile(g, con);
    enter(g, {99999, "Player", "01-01-2000  00:00:01"});
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_EQ(readScoreFile(disk, path).table.entries[0].name, "Player");
    // The names run from .bak, without a number, to .bak.999, a thousand in all, as made by the
    // loop above.
    EXPECT_NE(g.scoreFileNote.find("every name from " + path + ".bak to " + path + ".bak.999 is taken"),
              std::string::npos)
        << g.scoreFileNote;
}

TEST_F(ScoreFileTest, AFileInAnotherFormIsKeptOncePerFormNotOncePerSave)
{
    // Another program keeps writing the table with LF line ends, each time
    // with other scores: one backup of that form, however many saves find it.
    const auto lfTable = [](const std::string& name) {
        // One entry and nine empty places, thirty lines as in a good file; only the line ends are
        // not the game's.
        std::string text = " 500 \n" + name + "\n01-01-2000  00:00:00\n";
        for (int i = 1; i < 10; ++i)
            text += " 0 \n\n\n";
        return text;
    };
    loadScoreFile(g, con);
    for (int save = 0; save < 3; ++save) {
        writeBytes(g.scoreFilePath, lfTable("Other " + std::to_string(save)));
        // 1000.0 makes the sum a double; a plain int variable in these braces would be a narrowing
        // conversion, which does not compile.
        enter(g, {1000.0 + save, "Player", "01-01-2000  00:00:01"});
        saveScoreFile(g, con);
        EXPECT_EQ(g.scoreSaveError, "") << "save " << save;
        // Nothing of the file is lost: its entry is in the table.
        EXPECT_NE(readWhole(g.scoreFilePath).find("Other " + std::to_string(save)), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(g.scoreFilePath + ".bak"));
    // The second and third saves found other bytes than the first, yet in the same form and with
    // nothing lost in reading, so the first backup stands for them all.
    EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak.1"));

    // A file that lost something in reading is kept every time it differs.
    writeBytes(g.scoreFilePath, "not a number\nName\nstamp\n");
    // Here the score cannot be read, so the entry would be gone for good without a backup. Since
    // .bak is taken, the file goes to .bak.1.
    saveScoreFile(g, con);
    EXPECT_TRUE(fs::exists(g.scoreFilePath + ".bak.1"));
}

TEST_F(ScoreFileTest, ALinkToAFileNotMadeYetStaysALinkAndItsTargetIsMade)
{
    fs::create_directory(dir + "/game");
    fs::create_directory(dir + "/scores");
    // A relative link counts from the directory that holds it, not from the one the program runs
    // in: "../scores/new.sco" in game/ leads to scores/new.sco. In the second case the way goes
    // from TALLYBOT.SCO to second and from there to scores/other.sco.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // name in game/, what it points to
        std::string target;                                     // where the table lands
    } cases[] = {
        {"relative to the link's directory", {{"TALLYBOT.SCO", "../scores/new.sco"}}, dir + "/scores/new.sco"},
        {"a link to a link, absolute",
         {{"TALLYBOT.SCO", dir + "/game/second"}, {"second", "../scores/other.sco"}},
         dir + "/scores/other.sco"},
    };
    for (const auto& c : cases) {
        for (const auto& [name, to] : c.links)
            fs::create_symlink(to, dir + "/game/" + name);
        GameState run = startedOn(dir + "/game/TALLYBOT.SCO", con);
        enter(run, {500, "Linked", "a"});
        saveScoreFile(run, con);
        EXPECT_EQ(run.scoreSaveError, "") << c.what;
        for (const auto& [name, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir + "/game/" + name)) << c.what << ": " << name;
            // read_symlink throws on anything that is not a link, which would end the test; the
            // failed expectation above has already said what is wrong.
            if (fs::is_symlink(dir + "/game/" + name)) {
                EXPECT_EQ(fs::read_symlink(dir + "/game/" + name).string(), to) << c.what;
            }
        }
        EXPECT_EQ(readScoreFile(disk, c.target).table.entries[0].name, "Linked") << c.what;
        // Removes the links and not the files they lead to, which frees the name TALLYBOT.SCO for
        // the next case.
        for (const auto& [name, to] : c.links)
            fs::remove(dir + "/game/" + name);
    }

    // Links that go round in a circle: nothing is replaced, and the note says why.
    fs::create_symlink("b", dir + "/game/a");
    fs::create_symlink("a", dir + "/game/b");
    GameState run = startedOn(dir + "/game/a", con);
    enter(run, {500, "Circle", "a"});
    saveScoreFile(run, con);
    EXPECT_NE(run.scoreSaveError, "");
    EXPECT_NE(host.note.find("Too many levels of symbolic links"), std::string::npos) << host.note;
    EXPECT_TRUE(fs::is_symlink(dir + "/game/a"));
    EXPECT_TRUE(fs::is_symlink(dir + "/game/b"));
}

TEST_F(ScoreFileTest, EveryFileThatCannotBeReadGetsABackupOfItsOwn)
{
    // Three runs, each finding a broken file of its own at start-up.
    for (int run = 0; run < 3; ++run) {
        // The run's number makes each broken file differ, so that an earlier backup cannot stand
        // for a later file.
        const std::string broken = fileOf({{" 300 ", "Ann", "a"}, {"garbage " + std::to_string(run), "Ben", "b"}});
        writeBytes(g.scoreFilePath, broken);
        GameState game = startedOn(g.scoreFilePath, con);
        enter(game, {200, "Dee", "d"});
        saveScoreFile(game, con);
        // The first backup has no number; the second and third are .bak.1 and .bak.2.
        const std::string backup = g.scoreFilePath + ".bak" + (run == 0 ? "" : "." + std::to_string(run));
        EXPECT_EQ(readWhole(backup), broken) << "run " << run;
        EXPECT_EQ(host.note, "tallybot: " + g.scoreFilePath + " could not be read in full; it is kept as " + backup);
    }
    EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak.3"));
}

TEST(ScoreRoundTrip, WhatTheGameWritesItReadsBackTheSame)
{
    const ScratchDir scratch;
    const std::string path = scratch / "TALLYBOT.SCO";
    const std::string zeros(300, '0');
    // Besides fractions, words and the ends of the range, the list has 9007199254740993, which is
    // 2 to the 53rd plus 1: no double holds it, and it is read as a neighbouring number.
    const char* const scores[] = {
        " 0 ", "-5", "-0.4", "12.5", "-12.5", "0.5", "1e-300", "-1e-300", "1e308", "-1e308", "1.7976931348623157e308",
        "9.999e252", "1e253", "nan", "inf", "-inf", "NaN", "infinity", "4503599627370497", "9007199254740993",
    };
    std::vector<std::string> texts(std::begin(scores), std::end(scores));
    texts.push_back(std::string(252, '9'));         // 252 digits: written out in full
    texts.push_back(std::string(254, '7'));         // one line, but too many digits to write back
    texts.push_back("1" + zeros);                   // a line too long
    texts.push_back("0." + zeros + "1");            // a line too long, to a number of nothing
    texts.push_back("-" + std::string(250, '8'));   // negative, many digits
    for (const std::string& text : texts) {
        // A second entry follows the one under trial, so that a score line cut or split in the
        // wrong place would shift it and be seen.
        writeBytes(path, fileOf({{text, "name", "stamp"}, {" 100 ", "next", "stamp 2"}}));
        // This first reading may round, cap or refuse the number. What has to hold is that the
        // table it gives is written in a form that reads back as Exact, to the same table and the
        // same bytes.
        const LoadedScores first = readScoreFile(disk, path);
        const std::string written = scoreFileText(first.table);
        // Walks through the written lines; end - pos is a line's length without its CR and LF, and
        // the step of 2 skips them. A line over the limit would be cut when read again.
        for (std::size_t pos = 0, end; (end = written.find("\r\n", pos)) != std::string::npos; pos = end + 2)
            EXPECT_LE(end - pos, MaxScoreLine) << text.substr(0, 20);
        writeBytes(path, written);
        const LoadedScores again = readScoreFile(disk, path);
        EXPECT_EQ(again.status, LoadedScores::Status::Exact) << text.substr(0, 20) << ": " << again.problem;
        EXPECT_EQ(again.table, first.table) << text.substr(0, 20);
        EXPECT_EQ(scoreFileText(again.table), written) << text.substr(0, 20);
        // The entry after it is never disturbed.
        EXPECT_EQ(again.table.entries[1], (ScoreEntry{100, "next", "stamp 2"})) << text.substr(0, 20);
    }
}

TEST_F(ScoreFileTest, AScoreTooLargeToWriteKeepsItsEntryAndIsBackedUpOnce)
{
    const std::string old = fileOf({{"1e308", "Huge", "a"}, {" 100 ", "Ann", "b"}});
    writeBytes(g.scoreFilePath, old);
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime.entries[0].name, "Huge");
    // The score is cut down to one that can be written, not dropped to 0, so the entry keeps its
    // place at the top.
    EXPECT_GT(g.allTime.entries[0].score, 1e252);
    EXPECT_EQ(g.allTime.entries[1], (ScoreEntry{100, "Ann", "b"}));
    saveScoreFile(g, con);
    EXPECT_EQ(readWhole(g.scoreFilePath + ".bak"), old);

    // The next run reads the file as it was written: no second backup.
    GameState next = startedOn(g.scoreFilePath, con);
    // The cut score must read back as the same number; if it did not, each new run would find a
    // file it could not accept and make one more backup.
    EXPECT_EQ(next.allTime, g.allTime);
    saveScoreFile(next, con);
    EXPECT_FALSE(fs::exists(g.scoreFilePath + ".bak.1"));
    EXPECT_EQ(host.note, "");
}

TEST_F(ScoreFileTest, TheNoteSaysWhetherTheFileWasReadInFullOrOnlyWrittenOtherwise)
{
    const std::string good = fileOf({{" 300 ", "Ann", "s"}});
    const std::string bigLines = [] {
        std::string s;
        // A line is 15 bytes, so the loop ends at 4667 lines and 70005 bytes, past the 64 KiB that
        // are read of a file.
        while (s.size() <= 70000)
            s += "one more line\r\n";
        return s;
    }();
    const struct Case {
        const char* what;
        std::string bytes;
        // Chooses between the two notes: true where the contents are all in the table and only the
        // form differs, false where something was lost.
        bool inFull;
    } cases[] = {
        {"LF line ends", fileOf({{" 300 ", "Ann", "s"}}, "\n"), true},
        {"blanks around a score", fileOf({{"   300", "Ann", "s"}}), true},
        {"more than 30 lines", good + "extra\r\n", true},
        {"fewer than 30 lines", " 300 \r\nAnn\r\ns\r\n", true},
        {"a CR alone at the end", good.substr(0, good.size() - 1), true},
        {"a score that is not a number", fileOf({{" 300 ", "Ann", "s"}, {"many", "Ben", "t"}}), false},
        {"a line too long", fileOf({{" 300 ", "Ann", std::string(MaxScoreLine + 1, 's')}}), false},
        {"a score too large to write back", fileOf({{"1e300", "Ann", "s"}}), false},
        {"larger than a table could ever be", good + bigLines, false},
    };
    for (const Case& c : cases) {
        // Frees the name .bak, so that each case makes its backup afresh under the name the note
        // is expected to give.
        fs::remove(g.scoreFilePath + ".bak");
        writeBytes(g.scoreFilePath, c.bytes);
        GameState run = startedOn(g.scoreFilePath, con);
        saveScoreFile(run, con);
        const std::string p = g.scoreFilePath;
        EXPECT_EQ(host.note, c.inFull ? "tallybot: " + p + " is not in the form the game writes; it is kept as " + p + ".bak"
                                      : "tallybot: " + p + " could not be read in full; it is kept as " + p + ".bak")
            << c.what;
        EXPECT_EQ(readWhole(p + ".bak"), c.bytes) << c.what;
        EXPECT_EQ(run.allTime.entries[0].name, "Ann") << c.what;
    }
}

TEST_F(ScoreFileTest, ASaveRemovesTheNewFilesOfSavesWhoseProcessHasGone)
{
    // The id of a process that has ended.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // The wait is needed: until its parent collects it, an ended process still holds its id and
    // would look alive to a save.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    // The test's own process, which is surely still running when the save looks for it.
    const std::string alive = std::to_string(::getpid());

    const std::string litter[] = {"TALLYBOT.SCO.new-" + dead + "-1", "TALLYBOT.SCO.new-" + dead + "-77"};
    const std::string kept[] = {
        "TALLYBOT.SCO.new-" + alive + "-1",     // a save going on now
        "TALLYBOT.SCO.new-" + dead + "-x",      // not the pattern
        "TALLYBOT.SCO.new-" + dead + "-1.txt",  // more after it
        "TALLYBOT.SCO.new-" + dead,             // no number after the id
        "TALLYBOT.SCO.new--1",                  // no id
        "OTHER.SCO.new-" + dead + "-1",         // beside another file
        "TALLYBOT.SCO.bak",
    };
    for (const auto& name : litter)
        writeBytes(dir + "/" + name, "half a table");
    for (const auto& name : kept)
        writeBytes(dir + "/" + name, "someone else's");
    // There is no score file yet, so the save has none to back up, and the file named .bak below
    // must come through unchanged.
    loadScoreFile(g, con);
    enter(g, {10, "Tidy", "t"});
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    for (const auto& name : litter)
        EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ(readWhole(dir + "/" + name), "someone else's") << name;
}

TEST_F(ScoreFileTest, DevNullTakesEverySaveAndTheRunKeepsItsTableAcrossGames)
{
    // Not a regular file either, but unlike the pipe in the earlier test it is accepted: a save to
    // it counts as done and leaves no note.
    g.scoreFilePath = "/dev/null";
    loadScoreFile(g, con);
    EXPECT_EQ(g.allTime, ScoreTable{});
    enter(g, {300, "First game", "a"});
    saveScoreFile(g, con);
    enter(g, {200, "Second game", "b"});
    // /dev/null gives back nothing when read, so the first game's entry is not in the file when
    // this save looks. It must not be taken for one that another run removed.
    saveScoreFile(g, con);
    EXPECT_EQ(g.scoreSaveError, "");
    EXPECT_EQ(host.note, "");
    EXPECT_EQ(g.allTime.entries[0].name, "First game");
    EXPECT_EQ(g.allTime.entries[1].name, "Second game");
    // Still a device: the save did not rename a new file over it, which root would have been able
    // to do.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
