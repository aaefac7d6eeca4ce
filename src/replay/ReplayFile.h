#pragma once
// The replay file: everything a run took in through the host, as text, so
// that the same run can be played again exactly and a claimed score checked.
//
//   tallybot-replay 2                       the format and its version
//   program tallybot 2.0.0                  the program that recorded it
//   seed 21                                 the random seed
//   display palette                         mono, color or palette
//   start 2000-01-01 00:00:00               the local date and time at start-up
//   keys vi                                 the letters that steer too (vi or
//                                           wasd; no line: the PC's keys alone)
//   r 0 regular whole - %2012340%20%0D%0A... the events, one a line
//   k 14 enter
//   ...
//   e 3 run BACKMENU saved 0123456789abcdef how the run ended
//
// Each event begins with its kind and the number of host calls the game made
// between the event before it (or the start) and this one; a call counts when
// it reads the clock, sleeps, reads a key, waits for a key or reads the date.
// Every key read is an event; a clock reading, the end of a key wait and a
// date are events only when they differ from what the replay predicts (the
// virtual clock: 0 at the start, moved by every sleep to its deadline; the
// date: the start plus the whole seconds of that clock).  The end of every
// game holds its score, level and a hash of its final screen, and the name
// typed at its entry is an event of its own.  Every read of a file, and
// every save, is an event with what it found (not a host call: its gap
// counts the calls since the event before, as a game's end does).  The end
// of the run holds a hash of what the run's saves wrote.  A line "="
// is the event of the line before it once more (a key held down, read tick
// after tick, takes two bytes a tick).
//
// Format version 1 had no file, save or name events and no hash at the
// end; it gave the all-time table as loaded in the header instead, one line
// a place:  table 1 12340 Ann 12-22-2026%20%2014:03:07.  It is still read.
//
// Nothing here touches the operating system: the page builds it too.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/Calendar.h"
#include "pc/Files.h"
#include "pc/Host.h"
#include "pc/PlayKeys.h"
#include "pc/TextScreen.h"

namespace tallybot {

constexpr int ReplayFormatVersion = 2;
// The oldest version still read.
constexpr int FirstReplayFormatVersion = 1;
// The first word of the first line.
extern const char* const ReplayMagic;
// A replay longer than this is refused before it is read.
constexpr std::size_t MaxReplayBytes = 64u << 20;
// The most bytes of a file an event holds, and the longest message or file
// name in one (a path the system takes, with words around it).
constexpr std::size_t MaxReplayFileBytes = 64u << 10;
constexpr std::size_t MaxReplayMessageBytes = 8u << 10;
// The longest line: a save with 64 KiB of bytes and two of those messages,
// each byte written as %XX.
constexpr std::size_t MaxReplayLineBytes = 256u << 10;

// The date a run started at start reads when its clock says clock, unless
// the replay says otherwise: the recorder writes a date only where the
// reading differs from this.
WallTime predictedDate(const WallTime& start, double clock);
// "YYYY-MM-DD HH:MM:SS".
std::string wallTimeText(const WallTime& w);

// One place of the all-time table as the run loaded it.
struct ReplayTableEntry {
    int place = 1; // 1 to 10
    double score = 0;
    std::string name;
    std::string stamp;
    bool operator==(const ReplayTableEntry&) const = default;
};

struct ReplayHeader {
    int version = ReplayFormatVersion;
    std::string program = "tallybot";
    std::uint32_t seed = 1;
    DisplayKind display = DisplayKind::Palette;
    WallTime start;
    std::vector<ReplayTableEntry> table; // version 1: places in increasing order, empty places left out
    PlayKeys keys = PlayKeys::Pc;        // the "keys" line, written after the start
    bool operator==(const ReplayHeader&) const = default;
};

struct ReplayEvent {
    // Each kind's line is its letter, the gap and its fields; the forms of
    // the lines are written down once, in the table of events of
    // ReplayFile.cpp, which both reads and writes them.
    enum class Kind {
        Key,      // k: a key read gave a key
        Clock,    // c: a clock reading gave a time
        KeyWait,  // w: a key wait ended, at a time of its own when the clock moved
        Date,     // t: a date reading gave a date
        GameOver, // g: a game ended, with its score, level and screen hash
        Name,     // n: the name typed at a game's entry
        FileRead, // r: a read of a file found a file (see below)
        Save,     // s: a save found a file under its lock, or none; its error and where it kept the file
        End,      // e: the run ended, handed over ("run") or stopped by the host ("stop")
    };
    // A file found is KIND CUT PROBLEM BYTES: missing, regular, null,
    // special or failed (for a save also none: it ended before the file was
    // read); whole or cut (the file held more than was read); then the
    // problem and the bytes as text words.
    Kind kind = Kind::Key;
    std::uint64_t gap = 0;      // host calls between the event before and this one
    std::string key;            // Key: the PC key code
    std::optional<double> time; // Clock (always); KeyWait and a stop (when the clock moved)
    WallTime date;              // Date
    double score = 0;           // GameOver
    int level = 0;              // GameOver
    std::uint64_t screenHash = 0; // GameOver
    std::string name;           // Name
    bool reached = true;        // Save: the file was read under the lock
    FileRead file;              // FileRead, and Save when reached
    std::string error;          // Save: why nothing was written, empty when written
    std::string keptAs;         // Save: where the file found was kept first
    std::string handOverTo;     // End: the program the game handed over to, or
    int status = 0;             // End: the status the host stopped the run with
    std::optional<std::uint64_t> saved; // End (version 2 on): the hash of what the run's saves wrote
    int line = 0;               // the line it was read from (0 when made, not read)
    // Every field back to what a new event holds, the strings keeping their
    // room: the reader's event is made again this way for each line.  A
    // field added above is added here and to operator== below.
    void clear()
    {
        kind = Kind::Key;
        gap = 0;
        key.clear();
        time.reset();
        date = WallTime{};
        score = 0;
        level = 0;
        screenHash = 0;
        name.clear();
        reached = true;
        file.kind = FileRead{}.kind;
        file.bytes.clear();
        file.truncated = false;
        file.problem.clear();
        error.clear();
        keptAs.clear();
        handOverTo.clear();
        status = 0;
        saved.reset();
        line = 0;
    }
    bool operator==(const ReplayEvent& o) const
    {
        return kind == o.kind && gap == o.gap && key == o.key && time == o.time && date == o.date &&
               score == o.score && level == o.level && screenHash == o.screenHash && name == o.name &&
               reached == o.reached && file.kind == o.file.kind && file.bytes == o.file.bytes &&
               file.truncated == o.file.truncated && file.problem == o.file.problem && error == o.error &&
               keptAs == o.keptAs && handOverTo == o.handOverTo && status == o.status && saved == o.saved;
    }
};

// Reads a replay a line at a time, keeping only the line being read and
// the event before it: its memory does not grow with the file, whatever
// the file holds.  A last line without its line end was being written when
// the file was cut and is left out.
class ReplayReader {
public:
    // Puts up to size bytes into buffer; 0 at the end.  Sets failed when
    // the bytes could not be read.
    using Source = std::function<std::size_t(char* buffer, std::size_t size, bool& failed)>;

    explicit ReplayReader(std::string_view text);
    // knownSize: the size of the file, when known, so that one too large
    // is refused before it is read.
    explicit ReplayReader(Source source, std::size_t knownSize = 0);

    // Reads the header; false when the file does not begin with one this
    // program reads (errorLine and error say why).
    bool readHeader();
    const ReplayHeader& header() const { return header_; }

    // The next event, with its line; false at the end of the file and
    // where a line is not an event (errorLine and error say why).
    bool next(ReplayEvent& event);
    // Called with every event next() gives, in order, whoever asks for it:
    // so that what the whole file holds is counted in the one reading that
    // plays it and reads the rest through.
    void watch(std::function<void(const ReplayEvent&)> watcher) { watcher_ = std::move(watcher); }
    // The run's end has been read.
    bool complete() const { return complete_; }
    // The number of the line after the last one read.
    int endLine() const { return lineNumber_ + 1; }

    int errorLine() const { return errorLine_; }
    const std::string& error() const { return error_; }

private:
    bool fail(int line, const std::string& message);
    // The next whole line, where it stands in the bytes read (until the
    // next line is asked for); false at the end (a last line without its
    // line end left out) or when it cannot be read.
    bool nextLine(std::string_view& line);
    bool fill();
    bool readEvent(std::string_view line, ReplayEvent& event);

    Source source_;          // none for a text in memory
    std::string_view text_;  // that text
    bool textRead_ = false;
    // The bytes read and not yet taken: the text itself, or buffer_ (of
    // bufferRoom_ bytes) for a source.
    const char* bytes_ = nullptr;
    std::size_t bytesHeld_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferRoom_ = 0;
    std::size_t pos_ = 0;
    bool ended_ = false;
    std::size_t bytesRead_ = 0;
    std::size_t knownSize_ = 0; // the file's size when known, else 0
    int lineNumber_ = 0;
    std::string pending_; // a line read ahead and given back
    bool hasPending_ = false;
    ReplayHeader header_;
    // The last line that was an event of its own, for '=' to repeat: where
    // it stands in the bytes read, or in lastKept_ once they have moved on.
    std::string_view lastLine_;
    std::string lastKept_;
    bool hasLast_ = false;
    double clock_ = 0;
    bool complete_ = false;
    std::function<void(const ReplayEvent&)> watcher_;
    int errorLine_ = 0;
    std::string error_;
};

// The header's lines, each ended by a line end.
std::string replayHeaderText(const ReplayHeader& header);
// One event's line, ended by a line end.
std::string replayEventText(const ReplayEvent& event);

// Keys as the file writes them: up down left right home end pgup pgdn ins
// del f1..f12 enter esc tab backspace space, a printable character as
// itself, ext:N for another extended key, byte:N for another character and
// raw:HEX for anything else a host may give.
std::string replayKeyName(const std::string& key);
// Empty when the name is none of those.
std::string replayKeyFromName(std::string_view name);

// FNV-1a 64 over the character and attribute bytes of the 80x25 cells, row
// by row.
std::uint64_t screenHash(const TextScreen& screen);
// FNV-1a 64 over bytes, going on from the hash of the bytes before them
// (by default none): the hash of everything a run's saves wrote, in order.
constexpr std::uint64_t NoBytesHash = 14695981039346656037ull;
std::uint64_t bytesHash(std::string_view bytes, std::uint64_t before = NoBytesHash);
// The file's numbers (times, scores and these hashes) are written as
// replay/ReplayNumbers.h says.

// "mono", "color", "palette".
const char* displayName(DisplayKind kind);

} // namespace tallybot
