#include "replay/ReplayFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pc/Calendar.h"
#include "pc/Keys.h"
#include "pc/Printable.h"

namespace tallybot {

const char* const ReplayMagic = "tallybot-replay";

namespace {

// Far past any run (about 317 years), and well inside the range in which a
// double counts the game's ticks exactly.
constexpr double MaxReplaySeconds = 1e10;
// More host calls between two events than any run makes.
constexpr std::uint64_t MaxGap = 999999999999999ull;
// Names and stamps of the table are lines of the score file, at most 255 bytes.
constexpr std::size_t MaxTextBytes = 255;

// ---------------------------------------------------------------- numbers and words

bool allDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A whole number of at most maxDigits digits, no sign, no leading zeros
// (but "0"), no greater than max.
bool parseWhole(std::string_view s, std::uint64_t max, std::uint64_t& out, std::size_t maxDigits = 15)
{
    if (!allDigits(s) || s.size() > maxDigits || (s.size() > 1 && s[0] == '0'))
        return false;
    std::uint64_t v = 0;
    for (char c : s)
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max)
        return false;
    out = v;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* const HexDigits = "0123456789abcdef";

// Text for a word of the file: bytes other than printable ASCII, and %,
// as %XX; the empty text as "-", and "-" itself as %2D.
std::string encodeText(const std::string& text)
{
    if (text.empty())
        return "-";
    if (text == "-")
        return "%2D";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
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
            const int hi = hexValue(word[i + 1]);
            const int lo = hexValue(word[i + 2]);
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

bool parseScore(std::string_view s, double& out)
{
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (allDigits(s)) {
        std::uint64_t whole = 0;
        // Whole numbers a double holds exactly: below 2^53.
        if (!parseWhole(s, (1ull << 53) - 1, whole, 16))
            return false;
        out = static_cast<double>(whole);
    } else {
        const std::optional<double> exact = exactTimeFromText(s);
        if (!exact)
            return false;
        out = *exact;
    }
    if (negative)
        out = -out;
    return true;
}

bool parseDate(std::string_view date, std::string_view time, WallTime& out)
{
    // YYYY-MM-DD HH:MM:SS
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 || time[2] != ':' ||
        time[5] != ':')
        return false;
    auto field = [](std::string_view s, int& v) {
        if (!allDigits(s))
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
// line has, the rest of the line is one last word.
std::vector<std::string_view> words(std::string_view line)
{
    constexpr std::size_t MostWords = 12;
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = out.size() + 1 < MostWords ? line.find(' ', start) : std::string_view::npos;
        out.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return out;
        start = space + 1;
    }
}

bool parseHash(std::string_view word, std::uint64_t& hash)
{
    if (word.size() != 16)
        return false;
    hash = 0;
    for (char c : word) {
        const int v = hexValue(c);
        if (v < 0 || (c >= 'A' && c <= 'F'))
            return false;
        hash = hash << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
}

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
bool parseFileFound(const std::vector<std::string_view>& w, std::size_t at, FileRead& file)
{
    const std::string_view kind = w[at];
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
    if (w[at + 1] != "whole" && w[at + 1] != "cut")
        return false;
    file.truncated = w[at + 1] == "cut";
    return decodeText(w[at + 2], file.problem, MaxReplayMessageBytes) &&
           decodeText(w[at + 3], file.bytes, MaxReplayFileBytes);
}

std::string fileFoundText(const FileRead& file)
{
    return std::string(fileKindName(file.kind)) + (file.truncated ? " cut " : " whole ") + encodeText(file.problem) +
           " " + encodeText(file.bytes);
}

} // namespace

// ---------------------------------------------------------------- the reader

ReplayReader::ReplayReader(std::string_view text)
    : source_([text, at = std::size_t{0}](char* buffer, std::size_t size, bool&) mutable {
          const std::size_t n = std::min(size, text.size() - at);
          std::copy(text.data() + at, text.data() + at + n, buffer);
          at += n;
          return n;
      })
{
    // A text in memory is known whole: one too large is refused before a line is read.
    if (text.size() > MaxReplayBytes)
        bytesRead_ = text.size();
}

ReplayReader::ReplayReader(Source source, std::size_t knownSize) : source_(std::move(source))
{
    if (knownSize > MaxReplayBytes)
        bytesRead_ = knownSize;
}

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
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + 65536);
    bool failed = false;
    const std::size_t got = source_(buffer_.data() + had, 65536, failed);
    buffer_.resize(had + got);
    bytesRead_ += got;
    if (failed)
        return fail(lineNumber_ + 1, "the file could not be read from here on");
    if (bytesRead_ > MaxReplayBytes)
        return fail(1, "the file is larger than a replay can be (" + std::to_string(MaxReplayBytes >> 20) + " MiB)");
    if (got == 0)
        ended_ = true;
    return got > 0;
}

bool ReplayReader::nextLine(std::string& line)
{
    if (hasPending_) {
        hasPending_ = false;
        line = std::move(pending_);
        ++lineNumber_;
        return true;
    }
    bool tooLong = false;
    for (;;) {
        const std::size_t end = buffer_.find('\n', pos_);
        if (end != std::string::npos) {
            if (tooLong || end - pos_ > MaxReplayLineBytes + 1) {
                pos_ = end + 1;
                return fail(lineNumber_ + 1,
                            "the line is longer than a replay's line can be (" + std::to_string(MaxReplayLineBytes) +
                                " bytes)");
            }
            line.assign(buffer_, pos_, end - pos_);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pos_ = end + 1;
            ++lineNumber_;
            return true;
        }
        if (buffer_.size() - pos_ > MaxReplayLineBytes + 1) {
            // Too long to be a line: what it holds is dropped as it comes,
            // and only its end is looked for.
            tooLong = true;
            pos_ = buffer_.size();
        }
        if (!fill())
            return false; // the end, or a last line without its end: left out
    }
}

bool ReplayReader::readHeader()
{
    std::string line;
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
    if (!parseWhole(first[1], 999999, version, 6))
        return fail(1, "the format version is not a whole number: '" + printable(first[1]) + "'");
    if (version < static_cast<std::uint64_t>(FirstReplayFormatVersion) ||
        version > static_cast<std::uint64_t>(ReplayFormatVersion))
        return fail(1, "a replay of format version " + std::to_string(version) + "; this program reads versions " +
                           std::to_string(FirstReplayFormatVersion) + " to " + std::to_string(ReplayFormatVersion));
    h.version = static_cast<int>(version);
    std::vector<std::string_view> w;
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
    if (w.size() != 2 || !parseWhole(w[1], 0xFFFFFFFFull, seed, 10))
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
            pending_ = std::move(line);
            hasPending_ = true;
            --lineNumber_;
            return true;
        }
        if (h.version != 1)
            return fail(lineNumber_, "table lines belong to format version 1: later replays have the table's reads "
                                     "as events");
        ReplayTableEntry entry;
        std::uint64_t place = 0;
        if (w.size() != 5 || !parseWhole(w[1], 10, place, 2) || place == 0 || !parseScore(w[2], entry.score) ||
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
    std::string line;
    if (errorLine_ != 0 || !nextLine(line))
        return false;
    if (complete_)
        return fail(lineNumber_, "nothing may follow the end of the run");
    if (line == "=") {
        // The event of the line before, again.
        if (!last_)
            return fail(lineNumber_, "'=' repeats the event before it, and there is none");
        event = *last_;
    } else {
        event = ReplayEvent{};
        if (!readEvent(line, event))
            return false;
    }
    event.line = lineNumber_;
    if (event.time) {
        if (*event.time < clock_)
            return fail(lineNumber_, "the clock goes back here, from " + exactTimeText(clock_));
        clock_ = *event.time;
    }
    if (event.kind == ReplayEvent::Kind::End)
        complete_ = true;
    last_ = event;
    return true;
}

bool ReplayReader::readEvent(const std::string& line, ReplayEvent& e)
{
    auto w = words(line);
    using Kind = ReplayEvent::Kind;
    const bool v1 = header_.version == 1;
    const std::string_view kinds = v1 ? "kcwtge" : "kcwtgnrse";
    if (w[0].size() != 1 || kinds.find(w[0][0]) == std::string_view::npos)
        return fail(lineNumber_, "unknown event '" + printable(w[0]) + "': " +
                                     (v1 ? "k, c, w, t, g or e" : "k, c, w, t, g, n, r, s or e"));
    const char kind = w[0][0];
    if (w.size() < 2 || !parseWhole(w[1], MaxGap, e.gap))
        return fail(lineNumber_, "an event's second word counts the host calls before it");
    auto bad = [&](const char* form) { return fail(lineNumber_, std::string("this event is '") + form + "'"); };
    auto time = [&](std::string_view s) {
        const std::optional<double> t = exactTimeFromText(s);
        if (!t || *t > MaxReplaySeconds)
            return false;
        e.time = t;
        return true;
    };
    switch (kind) {
    case 'k':
        e.kind = Kind::Key;
        if (w.size() != 3 || (e.key = replayKeyFromName(w[2])).empty())
            return bad("k GAP KEY");
        return true;
    case 'c':
        e.kind = Kind::Clock;
        if (w.size() != 3 || !time(w[2]))
            return bad("c GAP TIME");
        return true;
    case 'w':
        e.kind = Kind::KeyWait;
        if (w.size() > 3 || (w.size() == 3 && !time(w[2])))
            return bad("w GAP [TIME]");
        return true;
    case 't':
        e.kind = Kind::Date;
        if (w.size() != 4 || !parseDate(w[2], w[3], e.date))
            return bad("t GAP YYYY-MM-DD HH:MM:SS");
        return true;
    case 'g': {
        e.kind = Kind::GameOver;
        std::uint64_t level = 0;
        if (w.size() != 5 || !parseScore(w[2], e.score) || !parseWhole(w[3], 32767, level, 5) ||
            !parseHash(w[4], e.screenHash))
            return bad("g GAP SCORE LEVEL HASH");
        e.level = static_cast<int>(level);
        return true;
    }
    case 'n':
        e.kind = Kind::Name;
        if (w.size() != 3 || !decodeText(w[2], e.name))
            return bad("n GAP NAME");
        return true;
    case 'r':
        e.kind = Kind::FileRead;
        if (w.size() != 6 || !parseFileFound(w, 2, e.file))
            return bad("r GAP KIND CUT PROBLEM BYTES");
        return true;
    case 's':
        e.kind = Kind::Save;
        e.reached = w.size() == 8 && w[2] != "none";
        if (w.size() != 8 || (e.reached ? !parseFileFound(w, 2, e.file) : w[3] != "whole" || w[4] != "-" || w[5] != "-") ||
            !decodeText(w[6], e.error, MaxReplayMessageBytes) || !decodeText(w[7], e.keptAs, MaxReplayMessageBytes))
            return bad("s GAP KIND CUT PROBLEM BYTES ERROR KEPTAS");
        return true;
    default: { // 'e'
        e.kind = Kind::End;
        // From version 2 on the run's end ends with the hash of what its saves wrote.
        std::uint64_t saved = 0;
        if (!v1) {
            if (w.size() < 4 || w[w.size() - 2] != "saved" || !parseHash(w.back(), saved))
                return bad("e GAP run NAME saved HASH' or 'e GAP stop STATUS [TIME] saved HASH");
            e.saved = saved;
            w.resize(w.size() - 2);
        }
        std::uint64_t status = 0;
        if (w.size() == 4 && w[2] == "run" && decodeText(w[3], e.handOverTo))
            return true;
        if ((w.size() == 4 || w.size() == 5) && w[2] == "stop" && parseWhole(w[3], 255, status, 3) &&
            (w.size() == 4 || time(w[4]))) {
            e.status = static_cast<int>(status);
            return true;
        }
        return v1 ? bad("e GAP run NAME' or 'e GAP stop STATUS [TIME]")
                  : bad("e GAP run NAME saved HASH' or 'e GAP stop STATUS [TIME] saved HASH");
    }
    }
}


// ---------------------------------------------------------------- public

WallTime predictedDate(const WallTime& start, double clock)
{
    return addSeconds(start, static_cast<long long>(std::floor(clock)));
}

std::string wallTimeText(const WallTime& w)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute,
                  w.second);
    return buf;
}

const char* displayName(DisplayKind kind)
{
    return nameOf(DisplayKindNames, kind);
}

std::string exactTimeText(double t)
{
    if (!(t > 0) || !std::isfinite(t))
        return "0x0p+0";
    int e = 0;
    const double m = std::frexp(t, &e); // t = m * 2^e, m in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53)); // 53 bits, the top one set
    const std::uint64_t fraction = mantissa & ((1ull << 52) - 1);
    std::string out = "0x1";
    if (fraction != 0) {
        std::string digits;
        for (int shift = 48; shift >= 0; shift -= 4)
            digits += HexDigits[(fraction >> shift) & 15];
        while (digits.back() == '0')
            digits.pop_back();
        out += '.';
        out += digits;
    }
    const int exponent = e - 1;
    out += exponent < 0 ? "p-" : "p+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

std::optional<double> exactTimeFromText(std::string_view text)
{
    if (text == "0x0p+0")
        return 0.0;
    std::string_view s = text;
    if (s.substr(0, 3) != "0x1")
        return std::nullopt;
    s.remove_prefix(3);
    std::uint64_t fraction = 0;
    int digits = 0;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        while (!s.empty() && s[0] != 'p') {
            const int v = hexValue(s[0]);
            if (v < 0 || digits == 13)
                return std::nullopt;
            fraction = fraction << 4 | static_cast<std::uint64_t>(v);
            ++digits;
            s.remove_prefix(1);
        }
    }
    if (s.size() < 3 || s[0] != 'p' || (s[1] != '+' && s[1] != '-'))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    if (!parseWhole(s.substr(2), 1074, magnitude, 4))
        return std::nullopt;
    const int exponent = s[1] == '-' ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    if (exponent > 1023)
        return std::nullopt;
    fraction <<= 4 * (13 - digits);
    const double value = std::ldexp(static_cast<double>((1ull << 52) | fraction), exponent - 52);
    // One spelling for each value, the one written: no trailing zeros, no
    // upper-case digits, no "-0", nothing a double cannot hold exactly.
    if (exactTimeText(value) != text)
        return std::nullopt;
    return value;
}

std::string scoreText(double score)
{
    if (score == std::floor(score) && std::fabs(score) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(score));
    if (!std::isfinite(score))
        return "nan";
    return (score < 0 ? "-" : "") + exactTimeText(std::fabs(score));
}

std::uint64_t screenHash(const TextScreen& screen)
{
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

std::uint64_t bytesHash(std::string_view bytes, std::uint64_t before)
{
    std::uint64_t h = before;
    for (char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::string screenHashText(std::uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string replayKeyName(const std::string& key)
{
    for (const NamedKey& k : namedKeys())
        if (k.key == key)
            return k.name;
    if (key.size() == 1) {
        const auto b = static_cast<unsigned char>(key[0]);
        if (b > 0x20 && b < 0x7f)
            return key;
        return "byte:" + std::to_string(b);
    }
    if (key.size() == 2 && key[0] == '\0')
        return "ext:" + std::to_string(static_cast<unsigned char>(key[1]));
    std::string out = "raw:";
    for (char c : key) {
        out += HexDigits[static_cast<unsigned char>(c) >> 4];
        out += HexDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string replayKeyFromName(std::string_view name)
{
    for (const NamedKey& k : namedKeys())
        if (name == k.name)
            return k.key;
    if (name.size() == 1) {
        const auto b = static_cast<unsigned char>(name[0]);
        return b > 0x20 && b < 0x7f ? std::string(name) : std::string();
    }
    std::uint64_t code = 0;
    if (name.substr(0, 4) == "ext:" && parseWhole(name.substr(4), 255, code, 3))
        return extendedKey(static_cast<std::uint8_t>(code));
    if (name.substr(0, 5) == "byte:" && parseWhole(name.substr(5), 255, code, 3)) {
        const std::string key = characterKey(static_cast<std::uint8_t>(code));
        // Each key has one name: a printable character is written as itself.
        return replayKeyName(key) == name ? key : std::string();
    }
    if (name.substr(0, 4) == "raw:" && name.size() > 4 && name.size() % 2 == 0 && name.size() <= 4 + 2 * 64) {
        std::string key;
        for (std::size_t i = 4; i < name.size(); i += 2) {
            const int hi = hexValue(name[i]);
            const int lo = hexValue(name[i + 1]);
            if (hi < 0 || lo < 0 || (name[i] >= 'A' && name[i] <= 'F') || (name[i + 1] >= 'A' && name[i + 1] <= 'F'))
                return {};
            key += static_cast<char>(hi * 16 + lo);
        }
        return replayKeyName(key) == name ? key : std::string();
    }
    return {};
}

ReplayParse parseReplay(std::string_view text)
{
    ReplayParse result;
    ReplayReader reader(text);
    if (reader.readHeader()) {
        result.replay.header = reader.header();
        ReplayEvent event;
        while (reader.next(event))
            result.replay.events.push_back(event);
        result.replay.complete = reader.complete();
        result.replay.endLine = reader.endLine();
    }
    if (reader.errorLine() != 0) {
        result.errorLine = reader.errorLine();
        result.error = reader.error();
        result.replay = {};
    }
    return result;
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
    using Kind = ReplayEvent::Kind;
    const std::string gap = " " + std::to_string(e.gap);
    switch (e.kind) {
    case Kind::Key: return "k" + gap + " " + replayKeyName(e.key) + "\n";
    case Kind::Clock: return "c" + gap + " " + exactTimeText(e.time.value_or(0)) + "\n";
    case Kind::KeyWait: return "w" + gap + (e.time ? " " + exactTimeText(*e.time) : std::string()) + "\n";
    case Kind::Date: return "t" + gap + " " + wallTimeText(e.date) + "\n";
    case Kind::GameOver:
        return "g" + gap + " " + scoreText(e.score) + " " + std::to_string(e.level) + " " +
               screenHashText(e.screenHash) + "\n";
    case Kind::Name: return "n" + gap + " " + encodeText(e.name) + "\n";
    case Kind::FileRead: return "r" + gap + " " + fileFoundText(e.file) + "\n";
    case Kind::Save:
        return "s" + gap + " " + (e.reached ? fileFoundText(e.file) : std::string("none whole - -")) + " " +
               encodeText(e.error) + " " + encodeText(e.keptAs) + "\n";
    case Kind::End: break;
    }
    const std::string saved = e.saved ? " saved " + screenHashText(*e.saved) : std::string();
    if (!e.handOverTo.empty())
        return "e" + gap + " run " + encodeText(e.handOverTo) + saved + "\n";
    return "e" + gap + " stop " + std::to_string(e.status) + (e.time ? " " + exactTimeText(*e.time) : std::string()) +
           saved + "\n";
}

} // namespace tallybot
