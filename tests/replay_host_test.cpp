// The recording host and the replaying host, face to face: what a game got
// from a recorded host, the replay gives it again, call for call; a game
// that asks otherwise is told where it parted from the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pc/Files.h"
#include "platform/DiskFiles.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Keys.h"
#include "pc/TextScreen.h"
#include "replay/RecordingHost.h"
#include "replay/ReplayFile.h"
#include "replay/ReplayHost.h"
#include "replay/ReplayNumbers.h"
#include "support/WholeReplay.h"

namespace {

using namespace tallybot;
using tallybot::testing::readWholeReplay;
using tallybot::testing::WholeReplay;

// A host with a clock that wakes as late as the test says, keys typed
// ahead, a key wait that ends when the test says, and a wall clock that
// runs with its own clock plus an offset.
class FakeHost : public Host {
public:
    double real = 0;
    std::deque<double> lateness;   // how late each sleep wakes, in turn; on time once used up
    std::deque<std::string> keys;  // typed and waiting
    double keyAt = 0;              // a key wait ends then, with "K" typed
    double wallOffset = 0;         // seconds the wall clock is ahead of the run's start
    int stopInSleep = -1;          // the sleep (from 0) in which the host ends the run, as Ctrl-C does
    int sleeps = 0;
    Files* ownFiles = nullptr;     // the host's file service; none: the disk's
    DiskFiles disk;

    Files& files() override { return ownFiles ? *ownFiles : disk; }

    void attach(const TextScreen&, KeyboardBuffer&) override {}
    double now() override { return real; }
    void sleepUntil(double t) override
    {
        if (sleeps++ == stopInSleep) {
            real = std::max(real, t - 0.05);
            throw ProgramExit{130, {}};
        }
        double late = 0;
        if (!lateness.empty()) {
            late = lateness.front();
            lateness.pop_front();
        }
        real = std::max(real, t + late);
    }
    bool readKey(std::string& key) override
    {
        if (keys.empty())
            return false;
        key = keys.front();
        keys.pop_front();
        return true;
    }
    void waitForKey() override
    {
        real = std::max(real, keyAt);
        if (keys.empty())
            keys.push_back("K");
    }
    void setCursorVisible(bool) override {}
    DisplayKind display() override { return DisplayKind::Colour; }
    std::tm localTime() override
    {
        return tmOf(addSeconds(Start, static_cast<long long>(std::floor(real + wallOffset))));
    }
    std::uint32_t clockSeed() override { return 77; }
    void setExitNote(const std::string&) override {}
    [[noreturn]] void runProgram(const std::string& name) override { throw ProgramExit{0, name}; }

    static constexpr WallTime Start{2026, 12, 22, 10, 0, 0};
};

// What a game does through its host, one step at a time.
struct Step {
    enum Kind { Now, Sleep, Key, Wait, Date, GameOver, Run, Save } kind;
    double value = 0; // Sleep: the deadline; GameOver: the score
    int level = 1;    // GameOver
};

// Plays the steps and writes down what the host gave; how the run ended
// last ("end STATUS").
std::string play(Host& host, const std::vector<Step>& steps, TextScreen* screen = nullptr)
{
    std::string out;
    try {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::Now: out += "now " + exactDoubleText(host.now()) + "\n"; break;
            case Step::Sleep: host.sleepUntil(s.value); break;
            case Step::Key: {
                std::string key;
                out += host.readKey(key) ? "key " + replayKeyName(key) + "\n" : "no key\n";
                break;
            }
            case Step::Wait: host.waitForKey(); break;
            case Step::Date: out += "date " + wallTimeText(wallTimeOf(host.localTime())) + "\n"; break;
            case Step::GameOver:
                if (screen)
                    screen->putChar('#'); // each game ends on a screen of its own
                host.noteGameOver(s.value, s.level);
                break;
            case Step::Run: host.runProgram("BACKMENU"); break;
            case Step::Save: {
                // Writes "new" where it finds no file, and leaves anything else.
                const FileUpdate u = host.files().update("T", 100, [](const FileRead& found) {
                    FileRewrite r;
                    r.write = found.kind == FileKind::Missing;
                    r.contents = "new";
                    return r;
                });
                out += "save " + std::string(u.reached ? "reached" : "not reached") + " " + u.error + "\n";
                break;
            }
            }
        }
        out += "steps done\n";
    } catch (const ProgramExit& e) {
        out += "end " + std::to_string(e.status) + " " + e.handOverTo + "\n";
    }
    return out;
}

struct Recorded {
    std::string transcript;
    std::string file;
};

Recorded record(FakeHost& inner, const std::vector<Step>& steps, double hold = RecordingHost::DefaultHold)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    TextScreen screen;
    KeyboardBuffer keys;
    Recorded r;
    {
        ReplayHeader header;
        header.seed = inner.clockSeed();
        header.display = inner.display();
        header.start = FakeHost::Start;
        RecordingHost host(inner, out.get(), header, hold);
        host.attach(screen, keys);
        r.transcript = play(host, steps, &screen);
        EXPECT_TRUE(host.written());
    }
    std::rewind(out.get());
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        r.file.append(buffer, n);
    return r;
}

struct Replayed {
    std::string transcript;
    std::optional<ReplayParting> parting;
    double clock = 0; // where the bare clock got to
    int games = 0;
};

Replayed replay(const std::string& file, const std::vector<Step>& steps)
{
    EXPECT_EQ(readWholeReplay(file).error, "") << file;
    ReplayReader reader(file);
    EXPECT_TRUE(reader.readHeader()) << reader.error();
    BareHost bare;
    ReplayHost host(bare, reader);
    TextScreen screen;
    KeyboardBuffer keys;
    host.attach(screen, keys);
    Replayed r;
    r.transcript = play(host, steps, &screen);
    r.parting = host.parting();
    r.clock = bare.now();
    r.games = host.games();
    return r;
}

// A short run: ticks that sleep, read the clock and read keys (two in one
// tick), a key wait, a name read with the date, the end of a game, a menu
// and the hand-over.  The step numbers are what the tests change.
std::vector<Step> aRun()
{
    return {
        {Step::Now},          //  0
        {Step::Sleep, 0.15},  //  1
        {Step::Now},          //  2
        {Step::Key},          //  3 left
        {Step::Key},          //  4 none
        {Step::Sleep, 0.30},  //  5 wakes 70 ms late
        {Step::Now},          //  6
        {Step::Now},          //  7
        {Step::Key},          //  8 up
        {Step::Key},          //  9 up
        {Step::Key},          // 10 none
        {Step::Sleep, 0.45},  // 11
        {Step::Now},          // 12
        {Step::Wait},         // 13 until 2.5 s
        {Step::Key},          // 14 K
        {Step::Date},         // 15
        {Step::GameOver, 170, 2}, // 16
        {Step::Wait},         // 17 a key already there
        {Step::Key},          // 18 K
        {Step::Date},         // 19
        {Step::Now},          // 20
        {Step::Run},          // 21
    };
}

FakeHost aHost()
{
    FakeHost inner;
    inner.keyAt = 2.5;
    inner.keys = {extendedKey(ScanCode::Left)};
    inner.lateness = {0.0004, 0.07, 0.001};
    inner.wallOffset = 0.6; // the wall clock's second turns over at another moment
    return inner;
}

// Asks a save's decision twice, as the disk's service does: of the file read
// without the lock (none there yet), then under the lock, where another
// program has put a FIFO meanwhile.
class FilesThatChangeBetweenLooks : public Files {
public:
    FileRead read(const std::string&, std::size_t) override { return {}; }
    FileUpdate update(const std::string&, std::size_t, const FileDecision& decide) override
    {
        decide(FileRead{});
        FileUpdate u;
        u.reached = true;
        u.found.kind = FileKind::Special;
        u.found.problem = "not a regular file";
        decide(u.found);
        return u;
    }
};

TEST(ReplayHost, ASaveIsCountedByWhatItsLastLookDecidedToWrite)
{
    FakeHost inner = aHost();
    FilesThatChangeBetweenLooks files;
    inner.ownFiles = &files;
    std::vector<Step> steps = aRun();
    steps.insert(steps.begin() + 2, {Step::Save});
    const Recorded recorded = record(inner, steps);
    const Replayed replayed = replay(recorded.file, steps);
    EXPECT_FALSE(replayed.parting) << replayed.parting->message << "\n" << recorded.file;
    EXPECT_EQ(replayed.transcript, recorded.transcript);
}

TEST(ReplayHost, ARecordedRunIsGivenBackCallForCall)
{
    FakeHost inner = aHost();
    const std::vector<Step> steps = aRun();
    // Three keys typed ahead: two read in the first tick, one in the second.
    inner.keys.push_back(extendedKey(ScanCode::Up));
    inner.keys.push_back(extendedKey(ScanCode::Up));
    const Recorded rec = record(inner, steps);
    EXPECT_NE(rec.transcript.find("key left\nkey up\nnow"), std::string::npos) << rec.transcript;
    EXPECT_NE(rec.transcript.find("key up\nno key\nno key\n"), std::string::npos) << rec.transcript;
    EXPECT_NE(rec.transcript.find("date 2026-12-22 10:00:03"), std::string::npos) << rec.transcript;
    EXPECT_NE(rec.transcript.find("end 0 BACKMENU"), std::string::npos) << rec.transcript;

    const Replayed rep = replay(rec.file, steps);
    EXPECT_EQ(rep.transcript, rec.transcript) << rec.file;
    EXPECT_FALSE(rep.parting) << rep.parting->message;
    EXPECT_EQ(rep.games, 1);
    EXPECT_EQ(rep.clock, 2.5);
}

TEST(ReplayHost, ALateWakingWithinTheHoldReadsAsTheDeadlineAndOnlyLaterOnesAreWritten)
{
    FakeHost inner;
    inner.lateness = {0.0004, 0.07, 0.0019, 0.0021};
    const std::vector<Step> ticks{{Step::Sleep, 0.15}, {Step::Now}, {Step::Sleep, 0.30}, {Step::Now},
                                  {Step::Sleep, 0.45}, {Step::Now}, {Step::Sleep, 0.60}, {Step::Now}};
    const Recorded rec = record(inner, ticks);
    EXPECT_EQ(rec.transcript, "now " + exactDoubleText(0.15) + "\nnow " + exactDoubleText(0.30 + 0.07) + "\nnow " +
                                  exactDoubleText(0.45) + "\nnow " + exactDoubleText(0.60 + 0.0021) + "\nsteps done\n");
    // Only the two readings past the hold are in the file, each three calls
    // after the one before.
    const WholeReplay parsed = readWholeReplay(rec.file);
    ASSERT_EQ(parsed.events.size(), 2u) << rec.file;
    EXPECT_EQ(parsed.events[0].gap, 3u);
    EXPECT_EQ(parsed.events[1].gap, 3u);
    EXPECT_EQ(replay(rec.file, ticks).transcript, rec.transcript);

    // A virtual clock, exact, holds nothing back: every reading past the
    // deadline is written.
    FakeHost exact;
    exact.lateness = {0.0004};
    EXPECT_EQ(readWholeReplay(record(exact, ticks, 0).file).events.size(), 1u);
}

TEST(ReplayHost, ARunTheHostEndsIsEndedAtTheSameCallAndTime)
{
    FakeHost inner = aHost();
    inner.stopInSleep = 2; // step 11, its clock 50 ms short of the deadline
    const Recorded rec = record(inner, aRun());
    EXPECT_EQ(rec.transcript.substr(rec.transcript.size() - 9), "end 130 \n");
    EXPECT_NE(rec.file.find("\ne 4 stop 130 " + exactDoubleText(0.45 - 0.05) + " saved "), std::string::npos)
        << rec.file;

    const Replayed rep = replay(rec.file, aRun());
    EXPECT_FALSE(rep.parting);
    EXPECT_EQ(rep.clock, 0.45 - 0.05);
    // The same steps up to there; then the replay is over, and that is all.
    EXPECT_EQ(rep.transcript.substr(0, rep.transcript.size() - 7),
              rec.transcript.substr(0, rec.transcript.size() - 9));
    EXPECT_EQ(rep.transcript.substr(rep.transcript.size() - 7), "end 0 \n");
}

TEST(ReplayHost, AGameThatAsksOtherwiseIsToldWhereItParted)
{
    FakeHost inner = aHost();
    const Recorded rec = record(inner, aRun());
    auto lineOf = [&](const std::string& text) {
        const std::size_t at = rec.file.find(text);
        EXPECT_NE(at, std::string::npos) << text << " in\n" << rec.file;
        return static_cast<int>(std::count(rec.file.begin(), rec.file.begin() + static_cast<long>(at), '\n')) + 1;
    };
    auto changed = [](auto change) {
        std::vector<Step> steps = aRun();
        change(steps);
        return steps;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::string file;
        int line;
        std::string says;
    } cases[] = {
        {"a key wait before the replay's", changed([](auto& s) { s.insert(s.begin() + 11, Step{Step::Wait}); }),
         rec.file, lineOf("\nw ") + 1, "the game waits for a key here, and the replay has a key wait 2 host calls later"},
        {"a key wait where the replay has a key", changed([](auto& s) { s.insert(s.begin() + 13, Step{Step::Wait}); }),
         rec.file, lineOf("\nk 0 K") + 1, "the game waits for a key where the replay has a key read (K)"},
        {"a clock reading where the replay has a key", changed([](auto& s) { s.insert(s.begin() + 2, Step{Step::Now}); }),
         rec.file, lineOf("\nk 3 left") + 1, "the game reads the clock where the replay has a key read (left)"},
        {"another score", changed([](auto& s) { s[16].value = 180; }), rec.file, lineOf("\ng ") + 1,
         "game 1 ends with score 180, level 2 and screen "},
        {"another level", changed([](auto& s) { s[16].level = 3; }), rec.file, lineOf("\ng ") + 1,
         "game 1 ends with score 170, level 3 and screen "},
        {"a hand-over where a game ends", changed([](auto& s) { s.erase(s.begin() + 16, s.end() - 1); }), rec.file,
         lineOf("\ng ") + 1, "the game hands over to BACKMENU here, and the replay has the end of game 1 here"},
        {"a run that goes on where the replay hands over",
         changed([](auto& s) { s.back() = Step{Step::Sleep, 3}; }), rec.file, lineOf("\ne ") + 1,
         "the game sleeps where the replay has the hand-over to BACKMENU"},
        {"a replay cut short", aRun(), rec.file.substr(0, rec.file.find("\ng ") + 1), lineOf("\ng ") + 1,
         "the replay ends here, cut short, and the run goes on"},
    };
    for (const auto& c : cases) {
        const Replayed rep = replay(c.file, c.steps);
        ASSERT_TRUE(rep.parting) << c.what << ":\n" << rep.transcript << "\n" << c.file;
        EXPECT_EQ(rep.parting->line, c.line) << c.what;
        EXPECT_NE(rep.parting->message.find(c.says), std::string::npos) << c.what << ": " << rep.parting->message;
        EXPECT_EQ(rep.transcript.substr(rep.transcript.size() - 7), "end 3 \n") << c.what;
    }

    // The same steps ending on another screen: the hash tells them apart.
    ReplayReader reader(rec.file);
    ASSERT_TRUE(reader.readHeader()) << reader.error();
    BareHost bare;
    ReplayHost host(bare, reader);
    TextScreen screen;
    KeyboardBuffer keys;
    screen.putChar('%');
    host.attach(screen, keys);
    EXPECT_NE(play(host, aRun(), &screen).find("end 3"), std::string::npos);
    ASSERT_TRUE(host.parting());
    EXPECT_NE(host.parting()->message.find("and screen "), std::string::npos) << host.parting()->message;
    EXPECT_EQ(host.games(), 0);
}

// The replay's readings never go back (the reader sees to that), but the
// game's clock also moves by its own sleeps: a reading behind where a sleep
// took it parts the run there; one just at it does not.
TEST(ReplayHost, AClockReadingBehindWhereTheGameSleptToPartsTheRun)
{
    const std::vector<Step> steps{{Step::Sleep, 0.15}, {Step::Now}};
    const std::string header = replayHeaderText({});

    const Replayed behind = replay(header + "c 1 " + exactDoubleText(0.0625) + "\n", steps);
    ASSERT_TRUE(behind.parting) << behind.transcript;
    EXPECT_EQ(behind.parting->line, 6);
    EXPECT_EQ(behind.parting->message, "the replay's clock (0.062500 s) is behind the game's here (0.150000 s)");
    EXPECT_EQ(behind.transcript, "end 3 \n");

    const Replayed level = replay(header + "c 1 " + exactDoubleText(0.15) + "\n", steps);
    EXPECT_FALSE(level.parting) << level.parting->message;
    EXPECT_EQ(level.transcript, "now " + exactDoubleText(0.15) + "\nsteps done\n");
    EXPECT_EQ(level.clock, 0.15);
}

TEST(ReplayHost, TheSeedDisplayAndDatesAreTheReplaysOwn)
{
    const std::string file = replayHeaderText({1, "tallybot 0.1", 99, DisplayKind::Monochrome, {2030, 6, 1, 12, 0, 0}, {}}) +
                             "t 3 1999-12-31 23:59:59\ne 0 stop 0\n";
    ASSERT_EQ(readWholeReplay(file).error, "");
    ReplayReader reader(file);
    ASSERT_TRUE(reader.readHeader()) << reader.error();
    BareHost bare;
    ReplayHost host(bare, reader);
    EXPECT_EQ(host.clockSeed(), 99u);
    EXPECT_EQ(host.display(), DisplayKind::Monochrome);
    EXPECT_EQ(wallTimeOf(host.localTime()), (WallTime{2030, 6, 1, 12, 0, 0}));
    host.sleepUntil(61.9);
    EXPECT_EQ(wallTimeOf(host.localTime()), (WallTime{2030, 6, 1, 12, 1, 1})) << "the start and the clock's seconds";
    EXPECT_EQ(wallTimeOf(host.localTime()), (WallTime{1999, 12, 31, 23, 59, 59})) << "the replay's own reading";
    try {
        host.now();
        ADD_FAILURE() << "the replay's end did not end the run";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 0);
    }
}

// What the page saves mid-run: the file so far and the stop line replay as
// the run did up to that call, and end there with status 0.  Cut after
// steps that wrote an event (a late waking, a key, the key wait, a game's
// end) and after ones that only counted calls.
TEST(ReplayHost, TheFileSoFarWithTheStopLineReplaysUpToThatCallAndEndsThere)
{
    const std::vector<Step> steps = aRun();
    for (const std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{6}, std::size_t{10},
                                  std::size_t{14}, std::size_t{17}, std::size_t{20}}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " steps");
        FakeHost inner = aHost();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
        ReplayHeader header;
        header.seed = inner.clockSeed();
        header.display = inner.display();
        header.start = FakeHost::Start;
        RecordingHost host(inner, out.get(), header);
        TextScreen screen;
    KeyboardBuffer keys;
        host.attach(screen, keys);
        const std::vector<Step> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(cut));
        std::string transcript = play(host, before, &screen);
        ASSERT_EQ(transcript.substr(transcript.size() - 11), "steps done\n");
        transcript.resize(transcript.size() - 11);

        std::string file;
        std::rewind(out.get());
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
            file.append(buffer, n);
        const std::string stop = host.stopLine();
        ASSERT_FALSE(stop.empty());

        const Replayed rep = replay(file + stop, steps);
        EXPECT_EQ(rep.transcript, transcript + "end 0 \n") << file + stop;
        EXPECT_FALSE(rep.parting) << rep.parting->message;
    }
}

TEST(ReplayHost, AnEndedRunNeedsNoStopLine)
{
    FakeHost inner = aHost();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    RecordingHost host(inner, out.get(), ReplayHeader{});
    TextScreen screen;
    KeyboardBuffer keys;
    host.attach(screen, keys);
    EXPECT_NE(host.stopLine(), "");
    EXPECT_NE(play(host, aRun(), &screen).find("end 0 BACKMENU"), std::string::npos);
    EXPECT_EQ(host.stopLine(), "");
}

} // namespace

namespace {

TEST(ReplayHost, TheFilesPastTheCutOfAReplayShownAreThoseTheRunLastFound)
{
    const std::string file = replayHeaderText({}) + "r 0 regular whole - %2010%20%0D%0A\n";
    ASSERT_EQ(readWholeReplay(file).error, "");
    ReplayReader shownReader(file);
    ASSERT_TRUE(shownReader.readHeader()) << shownReader.error();
    BareHost bare;
    ReplayHost shown(bare, shownReader, ReplayHost::PastACut::PlayOn);
    EXPECT_EQ(shown.files().read("T.SCO", 100).bytes, " 10 \r\n");
    // Past the cut: the file as last read, and saves kept in memory.
    EXPECT_EQ(shown.files().read("T.SCO", 100).bytes, " 10 \r\n");
    const FileUpdate saved = shown.files().update("T.SCO", 100, [](const FileRead& found) {
        return FileRewrite{true, found.bytes + "x", false};
    });
    EXPECT_TRUE(saved.reached);
    EXPECT_EQ(saved.error, "");
    EXPECT_EQ(shown.files().read("T.SCO", 100).bytes, " 10 \r\nx");
    EXPECT_FALSE(shown.parting());

    // Verified, the same replay parts where its reads run out.
    ReplayReader verifiedReader(file);
    ASSERT_TRUE(verifiedReader.readHeader()) << verifiedReader.error();
    ReplayHost verified(bare, verifiedReader, ReplayHost::PastACut::Part);
    verified.files().read("T.SCO", 100);
    EXPECT_THROW(verified.files().read("T.SCO", 100), ProgramExit);
    ASSERT_TRUE(verified.parting());
    EXPECT_EQ(verified.parting()->line, 7);
    EXPECT_NE(verified.parting()->message.find("cut short"), std::string::npos) << verified.parting()->message;
}

} // namespace
