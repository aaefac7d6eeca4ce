#include "replay/ReplayFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "pc/Calendar.h"
#include "pc/Keys.h"
#include "pc/Printable.h"
#include "replay/ReplayNumbers.h"

namespace tallybot {

// The first word of the file, which readHeader compares exactly; with another word here, replays
// already written would be refused.
const char* const ReplayMagic = "tallybot-replay";

namespace {

// Far past any run (about 317 years), and well inside the range in which a
// double counts the game's ticks exactly.
constexpr double MaxReplaySeconds = 1e10;
// More host calls between two events than any run makes.
constexpr std::uint64_t MaxGap = 999999999999999ull;
// Names and stamps of the table are lines of the score file, at most 255 bytes.
constexpr std::size_t MaxTextBytes = 255;

// ---------------------------------------------------------------- words

const char* const HexDigits = "0123456789abcdef";

// Text for a word of the file: bytes other than printable ASCII, and %,
// as %XX; the empty text as "-", and "-" itself as %2D.
std::string encodeText(const std::string& text)
{
    // An empty word would leave two blanks side by side, so the empty text gets a mark of its own;
    // a text that is just that mark must then be escaped, or it would come back empty.
    if (text.empty())
        return "-";
    if (text == "-")
        return "%2D";
    std::string out;
    for (char c : text) {
        // Without the cast a byte above 0x7f could be a negative char, and the shift below would
        // index outside the digits.
        const auto b = static_cast<unsigned char>(c);
        // The blank (0x20) is escaped as well, since words are split at blanks, and so are line
        // ends: "A b%" becomes "A%20b%25".
        if (b > 0x20 && b < 0x7f && b != '%') {
            out += c;
        } else {
            out += '%';
            out += "0123456789ABCDEF"[b >> 4];
            out += "0123456789ABCDEF"[b & 15];
        }
    }
    return out;
}

// The text of a word written by encodeText, of at most maxBytes.
bool decodeText(std::string_view word, std::string& out, std::size_t maxBytes = MaxTextBytes)
{
    out.clear();
    if (word == "-")
        return true;
    out.reserve(std::min(word.size(), maxBytes + 1));
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto b = static_cast<unsigned char>(word[i]);
        if (b == '%') {
            if (i + 2 >= word.size())
                return false;
            const int hi = hexDigitValue(word[i + 1]);
            const int lo = hexDigitValue(word[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (b > 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
        } else {
            return false;
        }
        if (out.size() > maxBytes)
            return false;
    }
    return !out.empty();
}

bool parseDate(std::string_view date, std::string_view time, WallTime& out)
{
    // YYYY-MM-DD HH:MM:SS
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 || time[2] != ':' ||
        time[5] != ':')
        return false;
    auto field = [](std::string_view s, int& v) {
        if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        v = 0;
        for (char c : s)
            v = v * 10 + (c - '0');
        return true;
    };
    WallTime w;
    if (!field(date.substr(0, 4), w.year) || !field(date.substr(5, 2), w.month) ||
        !field(date.substr(8, 2), w.day) || !field(time.substr(0, 2), w.hour) ||
        !field(time.substr(3, 2), w.minute) || !field(time.substr(6, 2), w.second))
        return false;
    if (w.year < 1 || w.month < 1 || w.month > 12 || w.day < 1 || w.day > daysInMonth(w.year, w.month) ||
        w.hour > 23 || w.minute > 59 || w.second > 60)
        return false;
    out = w;
    return true;
}

// The words of a line, split at single blanks; past the most words any
// line has, the rest of the line is one last word.  Held in place: a line's
// words cost no allocation.
class LineWords {
public:
    static constexpr std::size_t MostWords = 12;
    LineWords() = default;
    explicit LineWords(std::string_view line)
    {
        // The words are short: looked through a byte at a time.
        const char* const end = line.data() + line.size();
        const char* start = line.data();
        for (const char* at = start;; ++at) {
            if (at == end || (*at == ' ' && count_ + 1 < MostWords)) {
                items_[count_++] = std::string_view(start, static_cast<std::size_t>(at - start));
                if (at == end)
                    return;
                start = at + 1;
            }
        }
    }
    std::size_t size() const { return count_; }
    const std::string_view& operator[](std::size_t i) const { return items_[i]; }
    const std::string_view* begin() const { return items_.data(); }
    const std::string_view* end() const { return items_.data() + count_; }

private:
    std::array<std::string_view, MostWords> items_{};
    std::size_t count_ = 0;
};

LineWords words(std::string_view line) { return LineWords(line); }

// The words parseFileFound reads back; a new kind has to be added in both places.
const char* fileKindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing: return "missing";
    case FileKind::Regular: return "regular";
    case FileKind::NullDevice: return "null";
    case FileKind::Special: return "special";
    case FileKind::Failed: break;
    }
    return "failed";
}

// The four words of a file found: KIND CUT PROBLEM BYTES.
bool parseFileFound(std::span<const std::string_view> w, FileRead& file)
{
    const std::string_view kind = w[0];
    if (kind == "missing")
        file.kind = FileKind::Missing;
    else if (kind == "regular")
        file.kind = FileKind::Regular;
    else if (kind == "null")
        file.kind = FileKind::NullDevice;
    else if (kind == "special")
        file.kind = FileKind::Special;
    else if (kind == "failed")
        file.kind = FileKind::Failed;
    else
        return false;
    if (w[1] != "whole" && w[1] != "cut")
        return false;
    file.truncated = w[1] == "cut";
    return decodeText(w[2], file.problem, MaxReplayMessageBytes) && decodeText(w[3], file.bytes, MaxReplayFileBytes);
}

// Gives four words whatever the file held, since encodeText never yields an empty word. A regular
// file holding "a b", read whole and without a problem, becomes "regular whole - a%20b".
std::string fileFoundText(const FileRead& file)
{
    return std::string(fileKindName(file.kind)) + (file.truncated ? " cut " : " whole ") + encodeText(file.problem) +
           " " + encodeText(file.bytes);
}

// ---------------------------------------------------------------- the events

// An event's line is its letter, its gap and its fields, each of one word
// or more; the table below describes each event's line once, for the
// reader and the writer alike.
using Words = std::span<const std::string_view>;

void appendWord(std::string& line, std::string_view word)
{
    line += ' ';
    line += word;
}

struct Field {
    std::string_view keyword = {}; // a word the field begins with, as it stands ("saved"), or none
    std::string_view value = {};  // what the event's form calls its value: as many words as it has
    bool optional = false;        // a line may leave it out: the form shows it [in brackets]
    int since = 1;                // the first format version whose lines have it
    bool (*read)(Words value, ReplayEvent& e) = nullptr; // false where the words are not such a value
    void (*write)(const ReplayEvent& e, std::string& line) = nullptr; // each word after a blank
    bool (*given)(const ReplayEvent& e) = nullptr; // for a field an event may lack: whether it has it
    // The words of its value, counted once when the table is made.
    std::size_t valueCount = static_cast<std::size_t>(std::count(value.begin(), value.end(), ' ')) + 1;

    constexpr std::size_t valueWords() const { return valueCount; }
    constexpr std::size_t words() const { return (keyword.empty() ? 0 : 1) + valueWords(); }
};

bool readTime(Words w, ReplayEvent& e)
{
    const std::optional<double> t = exactDoubleFromText(w[0]);
    if (!t || *t > MaxReplaySeconds)
        return false;
    e.time = t;
    return true;
}

void writeTime(const ReplayEvent& e, std::string& line) { appendWord(line, exactDoubleText(e.time.value_or(0))); }

// A text of at most MaxBytes, as encodeText writes it.
template <std::string ReplayEvent::*Text, std::size_t MaxBytes>
constexpr Field textField(std::string_view value)
{
    return {.value = value,
            .read = [](Words w, ReplayEvent& e) { return decodeText(w[0], e.*Text, MaxBytes); },
            .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, encodeText(e.*Text)); }};
}

// The key of a key's name into key, its room kept; false for a word that
// names no key.  Most keys read are a character or a named key: those are
// looked up here, the rest as replayKeyFromName reads them.
bool readKeyName(std::string_view name, std::string& key)
{
    // A key is a byte or two: put in a byte at a time, into the room the
    // event's key has.
    key.clear();
    if (name.size() == 1) { // no named key has a name of one letter
        const auto b = static_cast<unsigned char>(name[0]);
        if (b <= 0x20 || b >= 0x7f)
            return false;
        key.push_back(name[0]);
        return true;
    }
    if (const std::string* named = namedKey(name)) {
        for (char c : *named)
            key.push_back(c);
        return true;
    }
    key = replayKeyFromName(name);
    return !key.empty();
}

constexpr Field KeyName{
    .value = "KEY",
    .read = [](Words w, ReplayEvent& e) { return readKeyName(w[0], e.key); },
    .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, replayKeyName(e.key)); }};
constexpr Field Time{.value = "TIME", .read = readTime, .write = writeTime};
// A key wait's and a stop's: there only when the clock moved.
constexpr Field MovedTime{.value = "TIME",
                          .optional = true,
                          .read = readTime,
                          .write = writeTime,
                          .given = [](const ReplayEvent& e) { return e.time.has_value(); }};
constexpr Field Date{
    .value = "YYYY-MM-DD HH:MM:SS",
    .read = [](Words w, ReplayEvent& e) { return parseDate(w[0], w[1], e.date); },
    .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, wallTimeText(e.date)); }};
constexpr Field Score{
    .value = "SCORE",
    .read = [](Words w, ReplayEvent& e) { return parseScore(w[0], e.score); },
    .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, scoreText(e.score)); }};
constexpr Field Level{.value = "LEVEL",
                      .read =
                          [](Words w, ReplayEvent& e) {
                              std::uint64_t level = 0;
                              if (!parseReplayWhole(w[0], 32767, level, 5))
                                  return false;
                              e.level = static_cast<int>(level);
                              return true;
                          },
                      .write = [](const ReplayEvent& e, std::string& line) {
                          appendWord(line, std::to_string(e.level));
                      }};
constexpr Field ScreenHash{
    .value = "HASH",
    .read = [](Words w, ReplayEvent& e) { return parseHash64(w[0], e.screenHash); },
    .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, hash64Text(e.screenHash)); }};
constexpr Field Name = textField<&ReplayEvent::name, MaxTextBytes>("NAME");
constexpr Field FileFound{
    .value = "KIND CUT PROBLEM BYTES",
    .read = [](Words w, ReplayEvent& e) { return parseFileFound(w, e.file); },
    .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, fileFoundText(e.file)); }};
// A save's: the file found under the lock, or "none" when it was not reached.
constexpr Field SaveFound{.value = "KIND CUT PROBLEM BYTES",
                          .read =
                              [](Words w, ReplayEvent& e) {
                                  e.reached = w[0] != "none";
                                  return e.reached ? parseFileFound(w, e.file)
                                                   : w[1] == "whole" && w[2] == "-" && w[3] == "-";
                              },
                          .write = [](const ReplayEvent& e, std::string& line) {
                              appendWord(line, e.reached ? fileFoundText(e.file) : "none whole - -");
                          }};
constexpr Field SaveError = textField<&ReplayEvent::error, MaxReplayMessageBytes>("ERROR");
constexpr Field KeptAs = textField<&ReplayEvent::keptAs, MaxReplayMessageBytes>("KEPTAS");
constexpr Field HandOver{.keyword = "run", .value = "NAME",
                         .read = [](Words w, ReplayEvent& e) { return decodeText(w[0], e.handOverTo); },
                         .write = [](const ReplayEvent& e, std::string& line) {
                             appendWord(line, encodeText(e.handOverTo));
                         }};
constexpr Field Stop{.keyword = "stop",
                     .value = "STATUS",
                     .read =
                         [](Words w, ReplayEvent& e) {
                             std::uint64_t status = 0;
                             if (!parseReplayWhole(w[0], 255, status, 3))
                                 return false;
                             e.status = static_cast<int>(status);
                             return true;
                         },
                     .write = [](const ReplayEvent& e, std::string& line) {
                         appendWord(line, std::to_string(e.status));
                     }};
// The end of the run's, from version 2 on: the hash of what the run's saves wrote.
constexpr Field Saved{.keyword = "saved",
                      .value = "HASH",
                      .since = 2,
                      .read =
                          [](Words w, ReplayEvent& e) {
                              std::uint64_t saved = 0;
                              if (!parseHash64(w[0], saved))
                                  return false;
                              e.saved = saved;
                              return true;
                          },
                      .write = [](const ReplayEvent& e, std::string& line) { appendWord(line, hash64Text(*e.saved)); },
                      .given = [](const ReplayEvent& e) { return e.saved.has_value(); }};

// One form of an event's line.
struct EventForm {
    char letter;
    ReplayEvent::Kind kind;
    int since;                   // the first format version that has it
    std::array<Field, 3> fields; // after the gap, in order; the first without read ends them
    // For a kind of more than one form: whether this one writes the event
    // (none: the kind's last form writes what the others do not).
    bool (*writes)(const ReplayEvent& e) = nullptr;
    // The fields it has, counted once when the table is made.
    std::size_t fieldCount = static_cast<std::size_t>(
        std::find_if(fields.begin(), fields.end(), [](const Field& f) { return !f.read; }) - fields.begin());

    constexpr std::span<const Field> fieldList() const { return {fields.data(), fieldCount}; }
};

using Kind = ReplayEvent::Kind;

// The events, in the order the reader's message names their letters.
constexpr EventForm EventForms[] = {
    {'k', Kind::Key, 1, {KeyName}},
    {'c', Kind::Clock, 1, {Time}},
    {'w', Kind::KeyWait, 1, {MovedTime}},
    {'t', Kind::Date, 1, {Date}},
    {'g', Kind::GameOver, 1, {Score, Level, ScreenHash}},
    {'n', Kind::Name, 2, {Name}},
    {'r', Kind::FileRead, 2, {FileFound}},
    {'s', Kind::Save, 2, {SaveFound, SaveError, KeptAs}},
    {'e', Kind::End, 1, {HandOver, Saved}, [](const ReplayEvent& e) { return !e.handOverTo.empty(); }},
    {'e', Kind::End, 1, {Stop, MovedTime, Saved}},
};

// Every kind of event is written by some form.
constexpr bool everyKindIsWritten()
{
    for (int kind = static_cast<int>(Kind::Key); kind <= static_cast<int>(Kind::End); ++kind)
        if (std::none_of(std::begin(EventForms), std::end(EventForms), [kind](const EventForm& f) {
                return static_cast<int>(f.kind) == kind && !f.writes;
            }))
            return false;
    return true;
}
static_assert(everyKindIsWritten());

bool hasForm(char letter, int version)
{
    return std::any_of(std::begin(EventForms), std::end(EventForms),
                       [&](const EventForm& f) { return f.letter == letter && f.since <= version; });
}

// "k, c, w, t, g or e": the letters of a version's events.
std::string eventLetters(int version)
{
    std::string letters;
    for (const EventForm& f : EventForms)
        if (f.since <= version && letters.find(f.letter) == std::string::npos)
            letters += f.letter;
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i)
        out += (i == 0 ? "" : i + 1 == letters.size() ? " or " : ", ") + std::string(1, letters[i]);
    return out;
}

// "e GAP stop STATUS [TIME] saved HASH": the form as the reader's message shows it.
std::string formText(const EventForm& form, int version)
{
    std::string out(1, form.letter);
    out += " GAP";
    for (const Field& f : form.fieldList()) {
        if (f.since > version)
            continue;
        std::string shown(f.value);
        if (!f.keyword.empty())
            shown = std::string(f.keyword) + " " + shown;
        out += ' ';
        out += f.optional ? "[" + shown + "]" : shown;
    }
    return out;
}

// Reads the words after the gap as the form's fields, when there are as
// many as it takes, with its optional fields or without them.
bool readForm(const EventForm& form, int version, Words w, ReplayEvent& e)
{
    std::size_t required = 0;
    std::size_t optional = 0;
    for (const Field& f : form.fieldList())
        if (f.since <= version)
            (f.optional ? optional : required) += f.words();
    const bool withOptional = w.size() == required + optional;
    if (!withOptional && w.size() != required)
        return false;
    e.kind = form.kind;
    for (const Field& f : form.fieldList()) {
        if (f.since > version || (f.optional && !withOptional))
            continue;
        if (!f.keyword.empty() && w[0] != f.keyword)
            return false;
        if (!f.read(w.subspan(f.words() - f.valueWords(), f.valueWords()), e))
            return false;
        w = w.subspan(f.words());
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- the reader

ReplayReader::ReplayReader(std::string_view text) : text_(text), knownSize_(text.size())
{
    // A text in memory is known whole: one too large is refused before a line is read.
    if (text.size() > MaxReplayBytes)
        bytesRead_ = text.size();
}

ReplayReader::ReplayReader(Source source, std::size_t knownSize) : source_(std::move(source)), knownSize_(knownSize)
{
    if (knownSize > MaxReplayBytes)
        bytesRead_ = knownSize;
}

// Returns false whatever happens, so that callers can report and leave in one statement. Only the
// first error is kept, and line must be at least 1 because 0 means there is none.
bool ReplayReader::fail(int line, const std::string& message)
{
    if (errorLine_ == 0) {
        errorLine_ = line;
        error_ = message;
    }
    return false;
}

bool ReplayReader::fill()
{
    if (ended_ || errorLine_ != 0)
        return false;
    if (bytesRead_ > MaxReplayBytes)
        return fail(1, "the file is larger than a replay can be (" + std::to_string(MaxReplayBytes >> 20) + " MiB)");
    if (!source_) {
        // A text in memory: its lines are read where they stand, all of it
        // at once, and nothing of it moves.
        ended_ = textRead_;
        if (textRead_)
            return false;
        textRead_ = true;
        bytes_ = text_.data();
        bytesHeld_ = text_.size();
        bytesRead_ = text_.size();
        ended_ = text_.empty();
        return !text_.empty();
    }
    // The last event's line, which '=' may repeat, is kept apart before
    // the bytes it stands in are moved.
    if (hasLast_ && lastLine_.data() != lastKept_.data()) {
        lastKept_.assign(lastLine_);
        lastLine_ = lastKept_;
    }
    // What is left of the bytes to the front, then room for as much as is
    // left of a file of known size and a byte past it (to find its end, or
    // that it grew), made without writing it first.
    const std::size_t had = bytesHeld_ - pos_;
    if (had != 0 && pos_ != 0)
        std::memmove(buffer_.get(), buffer_.get() + pos_, had);
    pos_ = 0;
    const std::size_t want =
        knownSize_ > bytesRead_ ? std::min<std::size_t>(65536, knownSize_ - bytesRead_ + 1) : 65536;
    if (had + want > bufferRoom_) {
        const std::size_t room = std::max(had + want, 2 * bufferRoom_);
        // Not zeroed: each byte is read into before it is looked at.
        std::unique_ptr<char[]> larger(new char[room]);
        if (had != 0)
            std::memcpy(larger.get(), buffer_.get(), had);
        buffer_ = std::move(larger);
        bufferRoom_ = room;
    }
    bool failed = false;
    const std::size_t got = source_(buffer_.get() + had, want, failed);
    bytes_ = buffer_.get();
    bytesHeld_ = had + got;
    bytesRead_ += got;
    if (failed)
        return fail(lineNumber_ + 1, "the file could not be read from here on");
    if (bytesRead_ > MaxReplayBytes)
        return fail(1, "the file is larger than a replay can be (" + std::to_string(MaxReplayBytes >> 20) + " MiB)");
    if (got == 0)
        ended_ = true;
    return got > 0;
}

bool ReplayReader::nextLine(std::string_view& line)
{
    if (hasPending_) {
        hasPending_ = false;
        line = pending_;
        ++lineNumber_;
        return true;
    }
    bool tooLong = false;
    for (;;) {
        const void* const found = pos_ < bytesHeld_ ? std::memchr(bytes_ + pos_, '\n', bytesHeld_ - pos_) : nullptr;
        if (found) {
            const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_);
            if (tooLong || end - pos_ > MaxReplayLineBytes + 1) {
                pos_ = end + 1;
                return fail(lineNumber_ + 1,
                            "the line is longer than a replay's line can be (" + std::to_string(MaxReplayLineBytes) +
                                " bytes)");
            }
            line = std::string_view(bytes_ + pos_, end - pos_);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            pos_ = end + 1;
            ++lineNumber_;
            return true;
        }
        if (bytesHeld_ - pos_ > MaxReplayLineBytes + 1) {
            // Too long to be a line: what it holds is dropped as it comes,
            // and only its end is looked for.
            tooLong = true;
            pos_ = bytesHeld_;
        }
        if (!fill())
            return false; // the end, or a last line without its end: left out
    }
}

bool ReplayReader::readHeader()
{
    std::string_view line;
    ReplayHeader& h = header_;
    if (!nextLine(line)) {
        if (errorLine_ != 0)
            return false;
        if (bytesRead_ == 0)
            return fail(1, "not a tallybot replay: the file is empty");
        return fail(1, "not a tallybot replay: line 1 has no line end");
    }
    const auto first = words(line);
    if (first[0] != ReplayMagic || first.size() != 2)
        return fail(1, "not a tallybot replay: the first line is not '" + std::string(ReplayMagic) + " VERSION'");
    std::uint64_t version = 0;
    if (!parseReplayWhole(first[1], 999999, version, 6))
        return fail(1, "the format version is not a whole number: '" + printable(first[1]) + "'");
    if (version < static_cast<std::uint64_t>(FirstReplayFormatVersion) ||
        version > static_cast<std::uint64_t>(ReplayFormatVersion))
        return fail(1, "a replay of format version " + std::to_string(version) + "; this program reads versions " +
                           std::to_string(FirstReplayFormatVersion) + " to " + std::to_string(ReplayFormatVersion));
    h.version = static_cast<int>(version);
    LineWords w;
    auto expect = [&](const char* key) {
        if (!nextLine(line))
            return errorLine_ == 0 && fail(lineNumber_ + 1, std::string("the header ends before its '") + key + "' line");
        w = words(line);
        if (w[0] != key)
            return fail(lineNumber_, std::string("the header's '") + key + "' line is missing here");
        return true;
    };
    if (!expect("program"))
        return false;
    h.program = line.substr(w[0].size() + (w.size() > 1 ? 1 : 0));
    if (h.program.empty() || h.program.size() > 100 || printable(h.program) != h.program)
        return fail(lineNumber_, "the program's name is empty, too long or not printable");
    std::uint64_t seed = 0;
    if (!expect("seed"))
        return false;
    if (w.size() != 2 || !parseReplayWhole(w[1], 0xFFFFFFFFull, seed, 10))
        return fail(lineNumber_, "the seed is a whole number from 0 to 4294967295");
    h.seed = static_cast<std::uint32_t>(seed);
    if (!expect("display"))
        return false;
    if (w.size() != 2 || !valueNamed(DisplayKindNames, w[1], h.display))
        return fail(lineNumber_, "the display is mono, color or palette");
    if (!expect("start"))
        return false;
    if (w.size() != 3 || !parseDate(w[1], w[2], h.start))
        return fail(lineNumber_, "the start is a date and time: YYYY-MM-DD HH:MM:SS");
    // The play keys, when they are not the PC's alone, right after the start;
    // version 1's table lines; then the first event, given back for next().
    bool keysRead = false;
    while (nextLine(line)) {
        w = words(line);
        if (w[0] == "keys" && !keysRead && h.table.empty()) {
            // The PC's keys alone are never written: only the letters' sets are named here.
            if (w.size() != 2 || !valueNamed(PlayKeysNames, w[1], h.keys) || h.keys == PlayKeys::Pc)
                return fail(lineNumber_, "the keys are vi or wasd");
            keysRead = true;
            continue;
        }
        if (w[0] != "table") {
            pending_.assign(line);
            hasPending_ = true;
            --lineNumber_;
            return true;
        }
        if (h.version != 1)
            return fail(lineNumber_, "table lines belong to format version 1: later replays have the table's reads "
                                     "as events");
        ReplayTableEntry entry;
        std::uint64_t place = 0;
        if (w.size() != 5 || !parseReplayWhole(w[1], 10, place, 2) || place == 0 || !parseScore(w[2], entry.score) ||
            !decodeText(w[3], entry.name) || !decodeText(w[4], entry.stamp))
            return fail(lineNumber_, "a table line is 'table PLACE SCORE NAME STAMP'");
        entry.place = static_cast<int>(place);
        if (!h.table.empty() && h.table.back().place >= entry.place)
            return fail(lineNumber_, "the table's places go from 1 to 10, each once, in order");
        h.table.push_back(std::move(entry));
    }
    return errorLine_ == 0;
}

bool ReplayReader::next(ReplayEvent& event)
{
    std::string_view line;
    if (errorLine_ != 0 || !nextLine(line))
        return false;
    if (complete_)
        return fail(lineNumber_, "nothing may follow the end of the run");
    event.clear();
    if (line == "=") {
        // The event of the line before, again: its line, read again, costs
        // less than a copy of every event kept for the lines that repeat one.
        if (!hasLast_)
            return fail(lineNumber_, "'=' repeats the event before it, and there is none");
        readEvent(lastLine_, event);
    } else {
        if (!readEvent(line, event))
            return false;
        lastLine_ = line;
        hasLast_ = true;
    }
    event.line = lineNumber_;
    if (event.time) {
        if (*event.time < clock_)
            return fail(lineNumber_, "the clock goes back here, from " + exactDoubleText(clock_));
        clock_ = *event.time;
    }
    if (event.kind == ReplayEvent::Kind::End)
        complete_ = true;
    if (watcher_)
        watcher_(event);
    return true;
}

bool ReplayReader::readEvent(std::string_view line, ReplayEvent& e)
{
    const LineWords w = words(line);
    const int version = header_.version;
    const char letter = w[0].size() == 1 ? w[0][0] : '\0';
    if (!hasForm(letter, version))
        return fail(lineNumber_, "unknown event '" + printable(w[0]) + "': " + eventLetters(version));
    if (w.size() < 2 || !parseReplayWhole(w[1], MaxGap, e.gap))
        return fail(lineNumber_, "an event's second word counts the host calls before it");
    std::string forms;
    for (const EventForm& form : EventForms) {
        if (form.letter != letter || form.since > version)
            continue;
        if (readForm(form, version, Words(w.begin(), w.end()).subspan(2), e))
            return true;
        // Nothing a form not taken has read stays in the event.
        const std::uint64_t gap = e.gap;
        e = ReplayEvent{};
        e.gap = gap;
        forms += (forms.empty() ? "" : "' or '") + formText(form, version);
    }
    return fail(lineNumber_, "this event is '" + forms + "'");
}


// ---------------------------------------------------------------- public

WallTime predictedDate(const WallTime& start, double clock)
{
    // Rounded down, so the date moves only once a second is complete: a clock of 59.9 gives the
    // start plus 59 seconds.
    return addSeconds(start, static_cast<long long>(std::floor(clock)));
}

std::string wallTimeText(const WallTime& w)
{
    // The zero padding gives years up to 9999 the fixed widths parseDate insists on.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute,
                  w.second);
    return buf;
}

const char* displayName(DisplayKind kind)
{
    return nameOf(DisplayKindNames, kind);
}

std::uint64_t screenHash(const TextScreen& screen)
{
    // A 64-bit FNV-1a over the cells, row by row, ch before attr, wrapping at 2^64. The order and
    // the constants are part of the format: a change would make the hashes in existing replays
    // differ.
    std::uint64_t h = 14695981039346656037ull;
    for (int row = 1; row <= TextScreen::Rows; ++row) {
        for (int column = 1; column <= TextScreen::Columns; ++column) {
            const ScreenCell& c = screen.cell(row, column);
            h = (h ^ c.ch) * 1099511628211ull;
            h = (h ^ c.attr) * 1099511628211ull;
        }
    }
    return h;
}

// Passing the last result as before carries the hash on: hashing "ab" and then "c" gives the same
// as hashing "abc". Empty bytes return before unchanged.
std::uint64_t bytesHash(std::string_view bytes, std::uint64_t before)
{
    std::uint64_t h = before;
    // Without the cast a negative char would flip the high bits as well, and the hash would depend
    // on whether char is signed.
    for (char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::string replayKeyName(const std::string& key)
{
    // Each named key is a character or an extended key: their names by
    // the byte that tells them, looked up once.
    struct Names {
        std::array<const char*, 256> character{};
        std::array<const char*, 256> extended{};
    };
    static const Names names = [] {
        Names n;
        for (const NamedKey& k : namedKeys()) {
            if (k.key.size() == 1)
                n.character[static_cast<unsigned char>(k.key[0])] = k.name;
            else if (k.key.size() == 2 && k.key[0] == '\0')
                n.extended[static_cast<unsigned char>(k.key[1])] = k.name;
        }
        return n;
    }();
    if (key.size() == 1) {
        const auto b = static_cast<unsigned char>(key[0]);
        if (const char* name = names.character[b])
            return name;
        if (b > 0x20 && b < 0x7f)
            return key;
        return "byte:" + std::to_string(b);
    }
    if (key.size() == 2 && key[0] == '\0') {
        const auto b = static_cast<unsigned char>(key[1]);
        if (const char* name = names.extended[b])
            return name;
        return "ext:" + std::to_string(b);
    }
    std::string out = "raw:";
    for (char c : key) {
        out += HexDigits[static_cast<unsigned char>(c) >> 4];
        out += HexDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string replayKeyFromName(std::string_view name)
{
    if (const std::string* key = namedKey(name))
        return *key;
    if (name.size() == 1) {
        const auto b = static_cast<unsigned char>(name[0]);
        return b > 0x20 && b < 0x7f ? std::string(name) : std::string();
    }
    std::uint64_t code = 0;
    if (name.substr(0, 4) == "ext:" && parseReplayWhole(name.substr(4), 255, code, 3))
        return extendedKey(static_cast<std::uint8_t>(code));
    if (name.substr(0, 5) == "byte:" && parseReplayWhole(name.substr(5), 255, code, 3)) {
        const std::string key = characterKey(static_cast<std::uint8_t>(code));
        // Each key has one name: a printable character is written as itself.
        return replayKeyName(key) == name ? key : std::string();
    }
    if (name.substr(0, 4) == "raw:" && name.size() > 4 && name.size() % 2 == 0 && name.size() <= 4 + 2 * 64) {
        std::string key;
        for (std::size_t i = 4; i < name.size(); i += 2) {
            const int hi = hexDigitValue(name[i]);
            const int lo = hexDigitValue(name[i + 1]);
            if (hi < 0 || lo < 0 || (name[i] >= 'A' && name[i] <= 'F') || (name[i + 1] >= 'A' && name[i + 1] <= 'F'))
                return {};
            key += static_cast<char>(hi * 16 + lo);
        }
        return replayKeyName(key) == name ? key : std::string();
    }
    return {};
}

std::string replayHeaderText(const ReplayHeader& h)
{
    std::string out = std::string(ReplayMagic) + " " + std::to_string(h.version) + "\n";
    out += "program " + h.program + "\n";
    out += "seed " + std::to_string(h.seed) + "\n";
    out += std::string("display ") + displayName(h.display) + "\n";
    out += "start " + wallTimeText(h.start) + "\n";
    if (h.keys != PlayKeys::Pc)
        out += std::string("keys ") + nameOf(PlayKeysNames, h.keys) + "\n";
    for (const ReplayTableEntry& e : h.table)
        out += "table " + std::to_string(e.place) + " " + scoreText(e.score) + " " + encodeText(e.name) + " " +
               encodeText(e.stamp) + "\n";
    return out;
}

std::string replayEventText(const ReplayEvent& e)
{
    const EventForm& form = *std::find_if(std::begin(EventForms), std::end(EventForms), [&](const EventForm& f) {
        return f.kind == e.kind && (!f.writes || f.writes(e));
    });
    std::string line(1, form.letter);
    appendWord(line, std::to_string(e.gap));
    for (const Field& f : form.fieldList()) {
        if (f.given && !f.given(e))
            continue;
        if (!f.keyword.empty())
            appendWord(line, f.keyword);
        f.write(e, line);
    }
    line += '\n';
    return line;
}

} // namespace tallybot
