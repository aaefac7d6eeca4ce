// The replay file: what is written reads back as it was, each value has
// one spelling, and every malformed line is refused with its number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pc/Keys.h"
#include "pc/TextScreen.h"
#include "replay/ReplayFile.h"
#include "replay/ReplayNumbers.h"
#include "support/WholeReplay.h"

namespace {

using namespace tallybot;
using tallybot::testing::readWholeReplay;
using tallybot::testing::WholeReplay;
using Kind = ReplayEvent::Kind;

// Builds an event with its kind and gap set and all other fields at their defaults. Callers then
// fill in just the fields their kind writes to its line. A field set but not written would come
// back as its default and break the whole-event comparisons in the tests.
ReplayEvent event(Kind kind, std::uint64_t gap)
{
    ReplayEvent e;
    e.kind = kind;
    e.gap = gap;
    return e;
}

// A header of format version 1, with a table whose names and stamps need
// every kind of escape.
ReplayHeader sampleHeader()
{
    ReplayHeader h;
    // Version 1 is set by hand because a default header is of version 2, which refuses table
    // lines.
    h.version = 1;
    h.program = "tallybot 1.0.0";
    // This is the largest seed a replay can hold; 4294967296, one more, is refused in the
    // malformed cases below.
    h.seed = 4294967295u;
    h.display = DisplayKind::Monochrome;
    h.start = {2026, 12, 22, 23, 59, 58};
    // Places may have gaps but must rise, each at most once, from 1 to 10. The name "-" stands
    // beside an empty stamp on purpose: empty words are written too, and the two have to read back
    // as different values. Scores here cover whole, negative and fractional numbers.
    h.table = {
        {1, 12340, "Ann Lee", "12-22-2026  14:03:07"},
        {2, 500, "-", ""},
        {4, -3, "100% \xE9t\xE9", "x"},
        {10, 2.5, "%", "  "},
    };
    return h;
}

// Gives eight events covering the kinds that version 1 knows, in an order the reader accepts. The
// times rise from 3.9000000000000004 through 64.35 to 100.5, since a clock that goes back is
// refused, and the end comes last because nothing may follow it. Tests that add later lines leave
// this end out or give it a saves' hash.
std::vector<ReplayEvent> sampleEvents()
{
    std::vector<ReplayEvent> events;
    ReplayEvent k = event(Kind::Key, 0);
    k.key = extendedKey(ScanCode::Up);
    events.push_back(k);
    // The vector took a copy, so the same variable can be changed and pushed again.
    k.gap = 7;
    k.key = characterKey('%');
    events.push_back(k);
    ReplayEvent c = event(Kind::Clock, 12);
    // One representable step above 3.9, so a time written with too few digits would read back as a
    // different double.
    c.time = 3.9000000000000004;
    events.push_back(c);
    // A wait may be written with or without its time, so both forms are here: this one leaves the
    // time unset and the next one sets 64.35.
    events.push_back(event(Kind::KeyWait, 1));
    ReplayEvent w = event(Kind::KeyWait, 0);
    w.time = 64.35;
    events.push_back(w);
    ReplayEvent t = event(Kind::Date, 3);
    t.date = {2027, 1, 1, 0, 0, 7};
    events.push_back(t);
    // The gap is the largest that is read: fifteen nines pass, while 1000000000000000 is refused.
    // The hash below starts with a zero digit, which must be kept because a hash is always sixteen
    // digits long.
    ReplayEvent g = event(Kind::GameOver, 999999999999999ull);
    g.score = 10250;
    g.level = 32767;
    g.screenHash = 0x0123456789abcdefull;
    events.push_back(g);
    ReplayEvent stop = event(Kind::End, 4);
    // No saves' hash is set here, as an end line of version 1 has no place for one.
    stop.status = 130;
    stop.time = 100.5;
    events.push_back(stop);
    return events;
}

// Writes the header and then each event as a full line of its own. It never uses the "=" short
// form, so tests that need repeats add those lines by hand.
std::string textOf(const ReplayHeader& h, const std::vector<ReplayEvent>& events)
{
    std::string text = replayHeaderText(h);
    for (const ReplayEvent& e : events)
        text += replayEventText(e);
    return text;
}

// Writes the samples, reads them back and compares field by field through the equality of header
// and events. The sizes are asserted before the loop so that indexing the parsed events stays in
// range.
TEST(ReplayFile, EveryKindOfEventAndTheTableReadBackAsWritten)
{
    const ReplayHeader header = sampleHeader();
    const std::vector<ReplayEvent> events = sampleEvents();
    const std::string text = textOf(header, events);
    const WholeReplay parsed = readWholeReplay(text);
    ASSERT_EQ(parsed.error, "") << "line " << parsed.errorLine << " of\n" << text;
    EXPECT_EQ(parsed.header, header);
    ASSERT_EQ(parsed.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Equality leaves the line number out: events built by hand have none, while parsed ones
        // carry the line they came from. That is why the line has a check of its own.
        EXPECT_EQ(parsed.events[i], events[i]) << "event " << i << ": " << replayEventText(events[i]);
        EXPECT_EQ(parsed.events[i].line, static_cast<int>(10 + i)) << "header of 5 lines, 4 table lines";
    }
    EXPECT_TRUE(parsed.complete);
    // The end line counts one past the last line read: 17 lines, so 18.
    EXPECT_EQ(parsed.endLine, 18);
    // Every line is plain printable ASCII: the file is text, whatever the names hold.
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << static_cast<int>(static_cast<unsigned char>(c));

    // The other end of a run, the hand-over, with a name that needs escapes.
    ReplayEvent run = event(Kind::End, 0);
    // The space must be escaped, since spaces separate the words of a line; unescaped, "MENU"
    // would be taken as a further word.
    run.handOverTo = "BACK MENU";
    const WholeReplay handOver = readWholeReplay(replayHeaderText(header) + replayEventText(run));
    ASSERT_EQ(handOver.error, "");
    EXPECT_EQ(handOver.events.at(0), run);
    EXPECT_EQ(replayEventText(run), "e 0 run BACK%20MENU\n");
}

// Covers what version 2 adds: file reads, typed names, saves and the saves' hash on the end line.
// The header keeps its default version and has no table, as table lines would be refused there.
TEST(ReplayFile, TheFilesNamesAndSavedTableOfLaterVersionsReadBackAsWritten)
{
    ReplayHeader header;
    header.program = "tallybot 1.0.0";
    std::vector<ReplayEvent> events;
    ReplayEvent missing = event(Kind::FileRead, 0);
    // A missing file has neither a problem nor bytes, and both are written as "-", which keeps the
    // number of words on the line fixed.
    missing.file.kind = FileKind::Missing;
    events.push_back(missing);
    ReplayEvent read = event(Kind::FileRead, 3);
    read.file.kind = FileKind::Regular;
    // The length is passed because the bytes hold a NUL that would otherwise end the string early.
    // The literal has 12 characters and 13 takes in its closing NUL as well; the x's then fill the
    // content up to exactly MaxReplayFileBytes, the most a read may hold. Line ends, a lone dash
    // and a percent sign are there because each has a meaning in the file's own format.
    read.file.bytes = std::string(" 10 \r\n-\r\n%\0\xff", 13) + std::string(MaxReplayFileBytes - 13, 'x');
    read.file.truncated = true;
    events.push_back(read);
    ReplayEvent special = event(Kind::FileRead, 0);
    special.file.kind = FileKind::Special;
    special.file.problem = "it is a directory";
    events.push_back(special);
    ReplayEvent name = event(Kind::Name, 0);
    name.name = "Zoe \"Z\" <x>";
    events.push_back(name);
    events.push_back(event(Kind::Name, 0)); // Enter alone: an empty name
    ReplayEvent busy = event(Kind::Save, 2);
    // A save that never reached the file has no file kind to report, so its KIND word is written
    // as "none", as the exact text checked below shows.
    busy.reached = false;
    busy.error = "another run of the game is saving to it and does not finish";
    events.push_back(busy);
    ReplayEvent kept = event(Kind::Save, 0);
    // Here the file was reached but failed, so the message goes in the file's problem and not in
    // the save's own error; the two are separate words on the line.
    kept.file.kind = FileKind::Failed;
    kept.file.problem = "Permission denied";
    kept.keptAs = "TALLYBOT.SCO.bak.2";
    events.push_back(kept);
    // The longest: a whole file of bytes that are all written %XX, and a
    // path as long as the system takes in its message and its backup's name.
    ReplayEvent longest = event(Kind::Save, 999999999999999ull);
    longest.file.kind = FileKind::Regular;
    // Each of these bytes takes three characters, so the content alone fills 3 *
    // MaxReplayFileBytes characters. With the two escaped paths added, the line must still fit the
    // reader's limit on line length, or a run could record something that its replay refuses.
    longest.file.bytes = std::string(MaxReplayFileBytes, '\xff');
    longest.file.truncated = true;
    const std::string path(4095, '\xe9');
    longest.error = "the old file could not be kept as " + path + ".bak (No space left on device)";
    longest.keptAs = path + ".bak.999";
    events.push_back(longest);
    ReplayEvent nul = event(Kind::Save, 0);
    nul.file.kind = FileKind::NullDevice;
    events.push_back(nul);
    ReplayEvent run = event(Kind::End, 1);
    run.handOverTo = "BACKMENU";
    // The top bit is set, so the value reads back whole just if it is handled as an unsigned
    // 64-bit number.
    run.saved = 0xfedcba9876543210ull;
    events.push_back(run);

    const std::string text = textOf(header, events);
    const WholeReplay parsed = readWholeReplay(text);
    ASSERT_EQ(parsed.error, "") << "line " << parsed.errorLine;
    EXPECT_EQ(parsed.header, header);
    ASSERT_EQ(parsed.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(parsed.events[i], events[i]) << "event " << i << ": " << replayEventText(events[i]);
    EXPECT_TRUE(parsed.complete);
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << static_cast<int>(static_cast<unsigned char>(c));
    EXPECT_EQ(replayEventText(events[0]), "r 0 missing whole - -\n");
    // Written out in full to pin the order of the words: gap, kind, cut, problem, bytes, error,
    // kept name. A round trip alone would not notice if writer and reader changed that order
    // together.
    EXPECT_EQ(replayEventText(busy),
              "s 2 none whole - - another%20run%20of%20the%20game%20is%20saving%20to%20it%20and%20does%20not%20finish -\n");
    EXPECT_EQ(replayEventText(run), "e 1 run BACKMENU saved fedcba9876543210\n");
}

// A "=" line repeats both the gap and the key of the event before it, and may itself be repeated.
// Five events come from two written keys here: three of "k 11 left" and two of "k 0 right".
TEST(ReplayFile, AnEqualsLineRepeatsTheEventBeforeIt)
{
    const std::string text = replayHeaderText({}) + "k 11 left\n=\n=\nk 0 right\n=\n";
    const WholeReplay parsed = readWholeReplay(text);
    ASSERT_EQ(parsed.error, "");
    const auto& ev = parsed.events;
    ASSERT_EQ(ev.size(), 5u);
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(ev[i].gap, 11u);
        EXPECT_EQ(ev[i].key, extendedKey(ScanCode::Left));
    }
    EXPECT_EQ(ev[4].gap, 0u);
    EXPECT_EQ(ev[4].key, extendedKey(ScanCode::Right));
    EXPECT_EQ(ev[2].line, 8);
    // Without an end line the text still reads without error; it just counts as incomplete.
    EXPECT_FALSE(parsed.complete);
}

// Callers may pass one event to the reader again and again, so nothing from an earlier line may
// show through in a later one. A new field of the event must be added to the list below, or a
// stale value in it would go unnoticed.
TEST(ReplayFile, AClearedEventIsANewOneAndEachReadIntoAUsedOneIsAsReadIntoANewOne)
{
    ReplayEvent used;
    used.kind = Kind::Save;
    used.gap = 9;
    used.key = "k";
    used.time = 1.5;
    used.date = {2027, 2, 3, 4, 5, 6};
    used.score = 10;
    used.level = 3;
    used.screenHash = 77;
    used.name = "n";
    used.reached = false;
    used.file = {FileKind::Special, "bytes", true, "problem"};
    used.error = "e";
    used.keptAs = "kept";
    used.handOverTo = "h";
    used.status = 2;
    used.saved = 5;
    used.line = 12;
    ReplayEvent cleared = used;
    cleared.clear();
    EXPECT_EQ(cleared, ReplayEvent{});
    // Checked apart because equality does not compare the line number.
    EXPECT_EQ(cleared.line, 0);

    // Every kind of line read into an event that held every field.
    std::string text = replayHeaderText({});
    // The sample end is left out for two reasons: more lines follow it here, and it lacks the
    // saves' hash that an end of version 2 needs.
    for (const ReplayEvent& e : sampleEvents())
        if (e.kind != Kind::End)
            text += replayEventText(e);
    // These add the kinds the samples lack. The cut read sets the truncated flag, while the save
    // that was not reached has every word empty, so it shows whether old file contents, errors or
    // names are cleared.
    text += "r 0 regular cut - abc\ns 0 none whole - - - -\nn 0 Ann\n";
    // Two readers walk the same text in step, one filling a new event and one filling a used
    // event, so any difference comes from what the event held before.
    ReplayReader intoUsed{std::string_view(text)};
    ReplayReader intoNew{std::string_view(text)};
    ASSERT_TRUE(intoUsed.readHeader());
    ASSERT_TRUE(intoNew.readHeader());
    for (;;) {
        ReplayEvent fresh;
        // Filled afresh for each line, so that every kind of line meets a full set of stale fields
        // and not just what the line before it left behind.
        ReplayEvent again = used;
        const bool read = intoNew.next(fresh);
        ASSERT_EQ(intoUsed.next(again), read);
        if (!read)
            break;
        EXPECT_EQ(again, fresh) << "line " << fresh.line;
        EXPECT_EQ(again.line, fresh.line);
    }
    // The reader's next gives false at the end of the text and on an error alike; an error line of
    // 0 tells that it was the end.
    EXPECT_EQ(intoNew.errorLine(), 0) << intoNew.error();
}

TEST(ReplayFile, ReadInPiecesOfAnySizeItReadsAsTheWholeText)
{
    // Every kind of event, lines that repeat one (some right after the
    // line they repeat is cut in two), a long file read, and lines ended by
    // CR LF, cut into pieces of 1 to 9 bytes as a pipe may give them.
    ReplayHeader header;
    // A choice of keys adds a line to the header, so the cuts fall within that line too.
    header.keys = PlayKeys::Vi;
    std::string text = replayHeaderText(header);
    for (const ReplayEvent& e : sampleEvents()) {
        if (e.kind == Kind::End)
            continue;
        text += replayEventText(e);
        // Repeating a clock event is allowed because its time stays equal and does not go back.
        text += "=\n";
    }
    text += "r 0 regular whole - " + std::string(200, 'y') + "\n=\n";
    text += "k 3 down\r\n=\r\n=\n";
    ReplayEvent end = sampleEvents().back();
    end.saved = 0x00ff00ff00ff00ffull; // the end of a later version holds its saves' hash
    text += replayEventText(end);
    // The text read in one go is the yardstick for each of the nine ways of cutting it.
    const WholeReplay whole = readWholeReplay(text);
    ASSERT_EQ(whole.error, "");
    ASSERT_TRUE(whole.complete);
    for (std::size_t most = 1; most <= 9; ++most) {
        std::size_t given = 0;
        // Stands in for a pipe: it hands over at most the piece size, however much room the reader
        // offers, and gives 0 once the text is used up, which the reader takes as the end. With
        // pieces of 1 byte, even a CR and its LF arrive in separate reads.
        ReplayReader pieces([&](char* buffer, std::size_t size, bool&) {
            // What is left cannot wrap below zero, since the count given never grows past the size
            // of the text.
            const std::size_t n = std::min({size, most, text.size() - given});
            text.copy(buffer, n, given);
            given += n;
            return n;
        });
        ASSERT_TRUE(pieces.readHeader()) << most;
        EXPECT_EQ(pieces.header(), whole.header) << most;
        std::size_t n = 0;
        ReplayEvent e;
        while (pieces.next(e)) {
            // Stops before the index would run past the expected events if the pieces yielded too
            // many.
            ASSERT_LT(n, whole.events.size()) << most;
            EXPECT_EQ(e, whole.events[n]) << most << ": line " << e.line;
            EXPECT_EQ(e.line, whole.events[n].line) << most;
            ++n;
        }
        EXPECT_EQ(pieces.errorLine(), 0) << most << ": " << pieces.error();
        // Catches the opposite case, a reader that stops early without reporting an error.
        EXPECT_EQ(n, whole.events.size()) << most;
        EXPECT_TRUE(pieces.complete()) << most;
    }
}

// Names must map one to one, so that a key is never spelled two ways in a replay. A name that is
// well formed but not the key's own is refused with an empty key: "byte:65" because that character
// is written "A", and "byte:032" because of its leading zero.
TEST(ReplayFile, KeysHaveOneNameEach)
{
    const struct {
        std::string key;
        const char* name;
    } cases[] = {
        {extendedKey(ScanCode::Up), "up"},      {extendedKey(ScanCode::Down), "down"},
        {extendedKey(ScanCode::Left), "left"},  {extendedKey(ScanCode::Right), "right"},
        {extendedKey(ScanCode::PgDn), "pgdn"},  {extendedKey(ScanCode::F1), "f1"},
        {extendedKey(ScanCode::F1 + 9), "f10"}, {extendedKey(ScanCode::F12), "f12"},
        {extendedKey(1), "ext:1"},              {extendedKey(255), "ext:255"},
        {characterKey(KeyEnter), "enter"},      {characterKey(KeyBackspace), "backspace"},
        {characterKey(' '), "space"},           {characterKey('P'), "P"},
        {characterKey('='), "="},               {characterKey('~'), "~"},
        {characterKey(0), "byte:0"},            {characterKey(127), "byte:127"},
        {characterKey(200), "byte:200"},        {std::string("\x1b[Z"), "raw:1b5b5a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replayKeyName(c.key), c.name);
        EXPECT_EQ(replayKeyFromName(c.name), c.key) << c.name;
    }
    // Every character and every extended key reads back from its name, and
    // a key that has a name of its own is written by it.
    for (int b = 0; b < 256; ++b) {
        // All 256 characters and all 256 extended codes are tried, so a name shared by two keys
        // would show up as a wrong key read back.
        for (const std::string& key : {characterKey(static_cast<std::uint8_t>(b)), extendedKey(static_cast<std::uint8_t>(b))})
            EXPECT_EQ(replayKeyFromName(replayKeyName(key)), key) << replayKeyName(key);
    }
    for (const NamedKey& k : namedKeys())
        EXPECT_EQ(replayKeyName(k.key), k.name);
    // Names that stand for nothing, or for a key that has another name.
    for (const char* name : {"", "UP", "byte:65", "byte:256", "byte:032", "ext:", "ext:x", "raw:", "raw:1",
                             "raw:1B", "raw:00", "f13", "  "})
        EXPECT_EQ(replayKeyFromName(name), "") << name;
}

// Times are written as hexadecimal floating point, which holds a double without rounding. One
// value has one spelling: lower case, a leading 1 for values above zero, no trailing zeros in the
// fraction and a signed exponent without leading zeros.
TEST(ReplayFile, TimesAreWrittenExactlyAndReadOnlyAsWritten)
{
    const double values[] = {0,
                             1,
                             0.15,
                             3.9000000000000004,
                             64.0 / 18.2,
                             std::nextafter(1.0, 2.0),
                             1e9,
                             1e10,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min()};
    for (double v : values) {
        const std::string text = exactDoubleText(v);
        const std::optional<double> back = exactDoubleFromText(text);
        ASSERT_TRUE(back) << text;
        // Bits are compared instead of values, because == would let a negative zero pass for zero.
        EXPECT_EQ(std::memcmp(&*back, &v, sizeof v), 0) << text << " for " << v;
    }
    EXPECT_EQ(exactDoubleText(1), "0x1p+0");
    // 0.75 is 1.5 times 2 to the power -1, and the half after the point is the hexadecimal digit
    // 8.
    EXPECT_EQ(exactDoubleText(0.75), "0x1.8p-1");
    EXPECT_EQ(exactDoubleText(3.9000000000000004), "0x1.f333333333334p+1");
    // Some of these are other spellings of a good value, such as "0x1p0" or "0x1.a0p+3". Others
    // name a value no double holds: "0x1p+1024" is too large, and "0x1.8p-1074" needs half of the
    // smallest step, 2 to the power -1074. Rounding such a text would give a value that is written
    // differently.
    for (const char* text : {"", "0", "1.5", "0x1p0", "0X1p+0", "0x1.0p+0", "0x1.p+0", "0x1.Fp+0", "0x2p+0",
                             "-0x1p+0", "0x1p+1024", "0x1p-0", "0x1p+01", "0x1.00000000000001p+0", "0x0p-0",
                             "0x1p+0 ", "0x1.8Ap+3", "0x1.a0p+3", "0x1.8p-1074", "0x1.1p-1072", "0x1p-1075",
                             "0x1.0000000000001p-1023"})
        EXPECT_FALSE(exactDoubleFromText(text)) << text;
    // Each text read is the one its value writes, at the edges of the
    // normal doubles and below them.
    for (const char* text : {"0x1.fffffffffffffp+1023", "0x1p-1022", "0x1.2p-1070", "0x1p-1074", "0x1.8p-1073",
                             "0x1.ap+3", "0x1p-1", "0x1p+0"}) {
        const std::optional<double> value = exactDoubleFromText(text);
        ASSERT_TRUE(value) << text;
        // This goes the other way round, from text to value to text. "0x1.2p-1070" is good because
        // its last digit stands for 2 to the power -1073, still a whole number of the smallest
        // steps.
        EXPECT_EQ(exactDoubleText(*value), text);
    }
}

TEST(ReplayFile, ScoresAreWholeNumbersOrExact)
{
    // 9007199254740991 is 2 to the power 53 less 1, the end of the range in which a double holds
    // every whole number. The fractions and 1e300 check that scores outside plain counting survive
    // as well.
    for (double s : {0.0, 170.0, -5.0, 9007199254740991.0, 2.5, -0.125, 1e300}) {
        // The score is passed through a whole game-over line, so its text is also shown to be a
        // single word that the reader accepts.
        const std::string text = replayHeaderText({}) + "g 0 " + scoreText(s) + " 1 0000000000000000\n";
        const WholeReplay parsed = readWholeReplay(text);
        ASSERT_EQ(parsed.error, "") << text;
        EXPECT_EQ(parsed.events.at(0).score, s) << scoreText(s);
    }
    EXPECT_EQ(scoreText(170), "170");
    EXPECT_EQ(scoreText(-5), "-5");
}

TEST(ReplayFile, AMalformedFileIsRefusedAtItsLine)
{
    const std::string header = replayHeaderText({});
    ReplayHeader first;
    first.version = 1;
    const std::string v1 = replayHeaderText(first);
    // Many cases sit just past a limit: seed 4294967296, place 11, status 256, hour 24, or 29
    // February in 2001, which is no leap year. The read of 3 * MaxReplayFileBytes + 3 plain
    // characters still fits the line limit, but holds more bytes than a file may, so it is refused
    // for its form and not for its length.
    const struct {
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"", 1, "not a tallybot replay: the file is empty"},
        {std::string(4096, '\0'), 1, "not a tallybot replay: line 1 has no line end"},
        {std::string(4096, '\0') + "\n", 1, "not a tallybot replay: the first line is not"},
        {"hello\n", 1, "not a tallybot replay"},
        {std::string("\x7f" "ELF\x02\x01\n\0\0", 9), 1, "not a tallybot replay"},
        {"tallybot-replay\n", 1, "not a tallybot replay"},
        {"tallybot-replay 3\n", 1, "format version 3; this program reads versions 1 to 2"},
        {"tallybot-replay 0\n", 1, "format version 0; this program reads versions 1 to 2"},
        {"tallybot-replay 01\n", 1, "format version is not a whole number"},
        {"tallybot-replay one\n", 1, "format version is not a whole number"},
        {"tallybot-replay 1\n", 2, "ends before its 'program' line"},
        {"tallybot-replay 1\nseed 1\n", 2, "'program' line is missing"},
        {"tallybot-replay 1\nprogram x\nseed 4294967296\n", 3, "seed is a whole number"},
        {"tallybot-replay 1\nprogram x\nseed 1\ndisplay cga\n", 4, "mono, color or palette"},
        {"tallybot-replay 1\nprogram x\nseed 1\ndisplay mono\nstart 2001-02-29 00:00:00\n", 5, "date and time"},
        {"tallybot-replay 1\nprogram x\nseed 1\ndisplay mono\nstart 2000-01-01 24:00:00\n", 5, "date and time"},
        {v1 + "table 2 10 a b\ntable 1 10 a b\n", 7, "each once, in order"},
        {v1 + "table 11 10 a b\n", 6, "table PLACE SCORE NAME STAMP"},
        {v1 + "table 1 10 a%zz b\n", 6, "table PLACE SCORE NAME STAMP"},
        {header + "table 1 10 a b\n", 6, "table lines belong to format version 1"},
        {v1 + "r 0 missing whole - -\n", 6, "unknown event 'r'"},
        {v1 + "e 1 stop 0 saved 0123456789abcdef\n", 6, "e GAP run NAME"},
        {header + "e 1 stop 0\n", 6, "e GAP stop STATUS [TIME] saved HASH"},
        {header + "e 1 run BACKMENU saved 0123\n", 6, "e GAP run NAME saved HASH"},
        {header + "n 0\n", 6, "n GAP NAME"},
        {header + "n 0 a b\n", 6, "n GAP NAME"},
        {header + "r 0 missing whole -\n", 6, "r GAP KIND CUT PROBLEM BYTES"},
        {header + "r 0 gone whole - -\n", 6, "r GAP KIND CUT PROBLEM BYTES"},
        {header + "r 0 regular half - -\n", 6, "r GAP KIND CUT PROBLEM BYTES"},
        {header + "r 0 regular whole - " + std::string(3 * MaxReplayFileBytes + 3, 'x').replace(0, 0, "") + "\n", 6,
         "r GAP KIND CUT PROBLEM BYTES"},
        {header + "s 0 none whole - x - -\n", 6, "s GAP KIND CUT PROBLEM BYTES ERROR KEPTAS"},
        {header + "s 0 regular whole - - -\n", 6, "s GAP KIND CUT PROBLEM BYTES ERROR KEPTAS"},
        {header + "k 0 " + std::string(MaxReplayLineBytes, 'x') + "\n", 6, "the line is longer than"},
        {header + std::string(10u << 20, ' ') + "\n", 6, "the line is longer than"},
        {header + "x 1\n", 6, "unknown event 'x'"},
        {header + "k\n", 6, "counts the host calls"},
        {header + "k 01 up\n", 6, "counts the host calls"},
        {header + "k -1 up\n", 6, "counts the host calls"},
        {header + "k 1000000000000000 up\n", 6, "counts the host calls"},
        {header + "k 1 bogus\n", 6, "k GAP KEY"},
        {header + "k 1  up\n", 6, "k GAP KEY"},
        {header + "c 1 1.5\n", 6, "c GAP TIME"},
        {header + "c 1 0x1p+34\n", 6, "c GAP TIME"},
        {header + "w 1 0x1p+0 0x1p+1\n", 6, "w GAP [TIME]"},
        {header + "t 1 2000-13-01 00:00:00\n", 6, "t GAP YYYY-MM-DD HH:MM:SS"},
        {header + "g 1 10 1 123\n", 6, "g GAP SCORE LEVEL HASH"},
        {header + "g 1 10 1 0123456789ABCDEF\n", 6, "g GAP SCORE LEVEL HASH"},
        {header + "g 1 10 40000 0123456789abcdef\n", 6, "g GAP SCORE LEVEL HASH"},
        {v1 + "e 1 quit\n", 6, "e GAP run NAME"},
        {v1 + "e 1 stop 256\n", 6, "e GAP run NAME"},
        {header + "e 1 stop 256 saved 0123456789abcdef\n", 6, "e GAP run NAME"},
        {header + "c 1 0x1p+1\nc 1 0x1p+0\n", 7, "the clock goes back"},
        {v1 + "e 1 stop 0\nk 0 up\n", 7, "nothing may follow the end of the run"},
        {header + "e 1 stop 0 saved 0123456789abcdef\nk 0 up\n", 7, "nothing may follow the end of the run"},
        {header + "=\n", 6, "repeats the event before it"},
    };
    for (const auto& c : cases) {
        const WholeReplay parsed = readWholeReplay(c.text);
        EXPECT_EQ(parsed.errorLine, c.line) << c.text;
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error << "\nfor\n" << c.text;
        EXPECT_TRUE(parsed.events.empty());
    }
}

// The reader's messages name the events of the replay's version and the
// form of the event a line gets wrong, each in full.
TEST(ReplayFile, AMalformedEventIsToldItsFormInFull)
{
    const std::string v2 = replayHeaderText({});
    ReplayHeader first;
    first.version = 1;
    const std::string v1 = replayHeaderText(first);
    // Unlike the table above, which looks for part of a message, this one compares it in full. The
    // same mistake is tried under both versions where the answer differs: version 1 must not offer
    // the events n, r and s, nor a saves' hash on the end line.
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {v2 + "x 1\n", "unknown event 'x': k, c, w, t, g, n, r, s or e"},
        {v1 + "n 0 Ann\n", "unknown event 'n': k, c, w, t, g or e"},
        {v2 + "k\n", "an event's second word counts the host calls before it"},
        {v2 + "k 1 bogus\n", "this event is 'k GAP KEY'"},
        {v2 + "c 1 1.5\n", "this event is 'c GAP TIME'"},
        {v2 + "w 1 a b\n", "this event is 'w GAP [TIME]'"},
        {v2 + "t 1 x\n", "this event is 't GAP YYYY-MM-DD HH:MM:SS'"},
        {v2 + "g 1\n", "this event is 'g GAP SCORE LEVEL HASH'"},
        {v2 + "n 0\n", "this event is 'n GAP NAME'"},
        {v2 + "r 0\n", "this event is 'r GAP KIND CUT PROBLEM BYTES'"},
        {v2 + "s 0\n", "this event is 's GAP KIND CUT PROBLEM BYTES ERROR KEPTAS'"},
        {v2 + "e 0\n", "this event is 'e GAP run NAME saved HASH' or 'e GAP stop STATUS [TIME] saved HASH'"},
        {v1 + "e 0\n", "this event is 'e GAP run NAME' or 'e GAP stop STATUS [TIME]'"},
    };
    for (const auto& c : cases) {
        const WholeReplay parsed = readWholeReplay(c.text);
        EXPECT_EQ(parsed.errorLine, 6) << c.text;
        EXPECT_EQ(parsed.error, c.says) << c.text;
    }
}

// A run that was broken off leaves a last line without its line end. That is no error: the events
// before it stay usable, and only the complete flag tells the difference.
TEST(ReplayFile, ALastLineCutOffIsLeftOutAndTheReplayIsIncomplete)
{
    const std::string whole = replayHeaderText({}) + "k 3 up\nk 4 down\ne 2 stop 0 saved 0123456789abcdef\n";
    ASSERT_TRUE(readWholeReplay(whole).complete);
    // Cut within the end line, and within a key line: what was being written is left out.
    const WholeReplay cutEnd = readWholeReplay(whole.substr(0, whole.size() - 3));
    ASSERT_EQ(cutEnd.error, "");
    EXPECT_FALSE(cutEnd.complete);
    EXPECT_EQ(cutEnd.events.size(), 2u);
    EXPECT_EQ(cutEnd.endLine, 8);
    const WholeReplay cutKey = readWholeReplay(whole.substr(0, whole.find("k 4") + 3));
    ASSERT_EQ(cutKey.error, "");
    // The text stops right after "k 4", so just "k 3 up" is left.
    EXPECT_EQ(cutKey.events.size(), 1u);
    // Lines ended by CR LF read as well.
    std::string crlf;
    for (char c : whole)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Two keys and the end: the CR is dropped with the line end and does not become part of the
    // last word.
    EXPECT_EQ(readWholeReplay(crlf).events.size(), 3u);
}

TEST(ReplayFile, TheCalendarCountsOnFromTheStart)
{
    // The cases cross the places where a calendar can go wrong: 2000 is a leap year but 1900 is
    // not, a year may turn, and the count may run backwards. For the long one, 1000000000 seconds
    // are 11574 days and 6400 seconds, and 6400 seconds are 1:46:40.
    const struct {
        WallTime from;
        long long seconds;
        WallTime to;
    } cases[] = {
        {{2000, 1, 1, 0, 0, 0}, 0, {2000, 1, 1, 0, 0, 0}},
        {{2000, 1, 1, 0, 0, 0}, 86399, {2000, 1, 1, 23, 59, 59}},
        {{2000, 2, 28, 23, 59, 59}, 1, {2000, 2, 29, 0, 0, 0}},
        {{1900, 2, 28, 12, 0, 0}, 86400, {1900, 3, 1, 12, 0, 0}},
        {{2026, 12, 31, 23, 59, 30}, 45, {2027, 1, 1, 0, 0, 15}},
        {{2000, 1, 1, 0, 0, 0}, 1000000000, {2031, 9, 9, 1, 46, 40}},
        {{2024, 3, 1, 0, 0, 0}, -1, {2024, 2, 29, 23, 59, 59}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wallTimeText(addSeconds(c.from, c.seconds)), wallTimeText(c.to))
            << wallTimeText(c.from) << " + " << c.seconds;
    std::tm t{};
    // In a std::tm the years count from 1900 and the months from 0, so 126 and 11 mean December
    // 2026; days of the month count from 1.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 22;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 7;
    EXPECT_EQ(wallTimeText(wallTimeOf(t)), "2026-12-22 14:03:07");
    // Compared as wall times, because a std::tm also has fields, such as the weekday, that a wall
    // time does not supply.
    EXPECT_EQ(wallTimeOf(tmOf(wallTimeOf(t))), wallTimeOf(t));
}

// Works the hash out a second time, independently of the code under test, so that hashes in
// existing replays keep their meaning. Another order of cells, or the attribute before the
// character, would give different values for the same screen.
TEST(ReplayFile, TheScreenHashIsFnv1aOverEveryCellAndAttribute)
{
    TextScreen screen;
    screen.moveCursor(25, 80);
    screen.setAttribute(0x1E);
    screen.putChar('x');
    // The expected value starts from the standard FNV offset basis. For each of the 4000 bytes it
    // is first combined by exclusive or and then multiplied by the FNV prime, and that order is
    // what makes it the 1a variant. Unsigned arithmetic wraps at 64 bits, as the algorithm needs.
    std::uint64_t expected = 0xcbf29ce484222325ull;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            for (std::uint8_t byte : {screen.cell(row, column).ch, screen.cell(row, column).attr})
                expected = (expected ^ byte) * 0x100000001b3ull;
    EXPECT_EQ(screenHash(screen), expected);

    // A change of one character, or of one attribute alone, changes it.
    TextScreen other = screen;
    other.cell(1, 1).ch = '!';
    EXPECT_NE(screenHash(other), screenHash(screen));
    // Starts again from the unchanged screen, so that the attribute is the single difference in
    // the second comparison.
    other = screen;
    other.cell(13, 40).attr ^= 0x80;
    EXPECT_NE(screenHash(other), screenHash(screen));
}

} // namespace

namespace {

TEST(ReplayFile, AFileOverTheSizeLimitIsRefusedBeforeItIsReadAndAStreamOnceItPassesIt)
{
    // A file known to be too large: not a byte is asked for.
    int asked = 0;
    // The second argument is the known size, one byte over the limit. The source counts its calls,
    // so a single request for data would show in the count.
    ReplayReader known([&](char*, std::size_t, bool&) { return static_cast<std::size_t>(++asked); },
                       MaxReplayBytes + 1);
    EXPECT_FALSE(known.readHeader());
    EXPECT_EQ(known.errorLine(), 1);
    EXPECT_EQ(known.error(), "the file is larger than a replay can be (64 MiB)");
    EXPECT_EQ(asked, 0);

    // A stream of no known size: read until it passes the limit, a good
    // replay up to there (of reads of a file, so that it takes few lines).
    const std::string start = replayHeaderText({});
    const std::string read = "r 0 regular whole - " + std::string(MaxReplayFileBytes, 'x') + "\n";
    std::size_t given = 0;
    // A source without an end: it fills every buffer completely, first with the header and then
    // with the same file-read line over and over. If the reader did not stop by itself, the loop
    // below would not finish.
    ReplayReader stream([&](char* buffer, std::size_t size, bool&) {
        for (std::size_t i = 0; i < size;) {
            const std::string& from = given < start.size() ? start : read;
            // Past the header, the remainder gives the position within the repeated line, so a
            // buffer may begin and end anywhere in it.
            const std::size_t at = given < start.size() ? given : (given - start.size()) % read.size();
            // Copies no further than the end of the current piece or of the buffer, whichever
            // comes first; the next turn goes on from there.
            const std::size_t n = std::min(size - i, from.size() - at);
            from.copy(buffer + i, n, at);
            i += n;
            given += n;
        }
        return size;
    });
    ASSERT_TRUE(stream.readHeader());
    ReplayEvent e;
    std::size_t events = 0;
    while (stream.next(e))
        ++events;
    EXPECT_EQ(stream.errorLine(), 1);
    EXPECT_EQ(stream.error(), "the file is larger than a replay can be (64 MiB)");
    // Shows that events were handed out nearly up to the limit. The allowance of 2 covers the room
    // taken by the header and a last line that was not read to its end.
    EXPECT_GE(events, MaxReplayBytes / read.size() - 2);
    // The reader may notice the limit one buffer late, but must not ask for more than 64 KiB
    // beyond it.
    EXPECT_LE(given, MaxReplayBytes + 65536);
}

} // namespace
