#include "replay/ReplayFile.h"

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

bool decodeText(std::string_view word, std::string& out)
{
    out.clear();
    if (word == "-")
        return true;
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
        if (out.size() > MaxTextBytes)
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

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        out.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return out;
        start = space + 1;
    }
}

// ---------------------------------------------------------------- the reader

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    ReplayParse run()
    {
        if (text_.size() > MaxReplayBytes)
            return fail(1, "the file is larger than a replay can be (" + std::to_string(MaxReplayBytes >> 20) +
                               " MiB)");
        if (!header())
            return result_;
        double clock = 0;
        std::string_view line;
        while (next(line)) {
            if (result_.replay.complete)
                return fail(lineNumber_, "nothing may follow the end of the run");
            ReplayEvent event;
            if (line == "=") {
                // The event of the line before, again.
                if (result_.replay.events.empty())
                    return fail(lineNumber_, "'=' repeats the event before it, and there is none");
                event = result_.replay.events.back();
            } else if (!readEvent(line, event)) {
                return result_;
            }
            event.line = lineNumber_;
            if (event.time) {
                if (*event.time < clock)
                    return fail(lineNumber_, "the clock goes back here, from " + exactTimeText(clock));
                clock = *event.time;
            }
            if (event.kind == ReplayEvent::Kind::End)
                result_.replay.complete = true;
            result_.replay.events.push_back(std::move(event));
        }
        result_.replay.endLine = lineNumber_ + 1;
        return result_;
    }

private:
    ReplayParse fail(int line, const std::string& message)
    {
        result_.errorLine = line;
        result_.error = message;
        result_.replay = {};
        return result_;
    }

    // The next whole line; a last line without its line end is left out.
    bool next(std::string_view& line)
    {
        const std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos)
            return false;
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos_ = end + 1;
        ++lineNumber_;
        return true;
    }

    bool header()
    {
        std::string_view line;
        ReplayHeader& h = result_.replay.header;
        if (!next(line)) {
            fail(1, "not a tallybot replay: the file is empty");
            return false;
        }
        const auto first = words(line);
        if (first[0] != ReplayMagic || first.size() != 2) {
            fail(1, "not a tallybot replay: the first line is not '" + std::string(ReplayMagic) + " VERSION'");
            return false;
        }
        std::uint64_t version = 0;
        if (!parseWhole(first[1], 999999, version, 6)) {
            fail(1, "the format version is not a whole number: '" + printable(first[1]) + "'");
            return false;
        }
        if (version != static_cast<std::uint64_t>(ReplayFormatVersion)) {
            fail(1, "a replay of format version " + std::to_string(version) + "; this program reads version " +
                        std::to_string(ReplayFormatVersion));
            return false;
        }
        auto expect = [&](const char* key, std::vector<std::string_view>& w) {
            if (!next(line)) {
                fail(lineNumber_ + 1, std::string("the header ends before its '") + key + "' line");
                return false;
            }
            w = words(line);
            if (w[0] != key) {
                fail(lineNumber_, std::string("the header's '") + key + "' line is missing here");
                return false;
            }
            return true;
        };
        std::vector<std::string_view> w;
        if (!expect("program", w))
            return false;
        h.program = std::string(line.substr(w[0].size() + (w.size() > 1 ? 1 : 0)));
        if (h.program.empty() || h.program.size() > 100 || printable(h.program) != h.program) {
            fail(lineNumber_, "the program's name is empty, too long or not printable");
            return false;
        }
        std::uint64_t seed = 0;
        if (!expect("seed", w))
            return false;
        if (w.size() != 2 || !parseWhole(w[1], 0xFFFFFFFFull, seed, 10)) {
            fail(lineNumber_, "the seed is a whole number from 0 to 4294967295");
            return false;
        }
        h.seed = static_cast<std::uint32_t>(seed);
        if (!expect("display", w))
            return false;
        if (w.size() == 2 && w[1] == "mono")
            h.display = DisplayKind::Monochrome;
        else if (w.size() == 2 && w[1] == "color")
            h.display = DisplayKind::Colour;
        else if (w.size() == 2 && w[1] == "palette")
            h.display = DisplayKind::Palette;
        else {
            fail(lineNumber_, "the display is mono, color or palette");
            return false;
        }
        if (!expect("start", w))
            return false;
        if (w.size() != 3 || !parseDate(w[1], w[2], h.start)) {
            fail(lineNumber_, "the start is a date and time: YYYY-MM-DD HH:MM:SS");
            return false;
        }
        // The table's lines, then the first event (read again by run()).
        for (;;) {
            const std::size_t mark = pos_;
            const int markLine = lineNumber_;
            if (!next(line))
                return true;
            w = words(line);
            if (w[0] != "table") {
                pos_ = mark;
                lineNumber_ = markLine;
                return true;
            }
            ReplayTableEntry entry;
            std::uint64_t place = 0;
            if (w.size() != 5 || !parseWhole(w[1], 10, place, 2) || place == 0 || !parseScore(w[2], entry.score) ||
                !decodeText(w[3], entry.name) || !decodeText(w[4], entry.stamp)) {
                fail(lineNumber_, "a table line is 'table PLACE SCORE NAME STAMP'");
                return false;
            }
            entry.place = static_cast<int>(place);
            if (!h.table.empty() && h.table.back().place >= entry.place) {
                fail(lineNumber_, "the table's places go from 1 to 10, each once, in order");
                return false;
            }
            h.table.push_back(std::move(entry));
        }
    }

    bool readEvent(std::string_view line, ReplayEvent& e)
    {
        const auto w = words(line);
        using Kind = ReplayEvent::Kind;
        if (w[0].size() != 1 || std::string_view("kcwtge").find(w[0][0]) == std::string_view::npos) {
            fail(lineNumber_, "unknown event '" + printable(w[0]) + "': k, c, w, t, g or e");
            return false;
        }
        const char kind = w[0][0];
        if (w.size() < 2 || !parseWhole(w[1], MaxGap, e.gap)) {
            fail(lineNumber_, "an event's second word counts the host calls before it");
            return false;
        }
        auto bad = [&](const char* form) {
            fail(lineNumber_, std::string("this event is '") + form + "'");
            return false;
        };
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
            std::uint64_t hash = 0;
            if (w.size() != 5 || !parseScore(w[2], e.score) || !parseWhole(w[3], 32767, level, 5) ||
                w[4].size() != 16)
                return bad("g GAP SCORE LEVEL HASH");
            for (char c : w[4]) {
                const int v = hexValue(c);
                if (v < 0 || (c >= 'A' && c <= 'F'))
                    return bad("g GAP SCORE LEVEL HASH");
                hash = hash << 4 | static_cast<std::uint64_t>(v);
            }
            e.level = static_cast<int>(level);
            e.screenHash = hash;
            return true;
        }
        default: { // 'e'
            e.kind = Kind::End;
            std::uint64_t status = 0;
            if (w.size() == 4 && w[2] == "run" && decodeText(w[3], e.handOverTo))
                return true;
            if ((w.size() == 4 || w.size() == 5) && w[2] == "stop" && parseWhole(w[3], 255, status, 3) &&
                (w.size() == 4 || time(w[4]))) {
                e.status = static_cast<int>(status);
                return true;
            }
            return bad("e GAP run NAME' or 'e GAP stop STATUS [TIME]");
        }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int lineNumber_ = 0;
    ReplayParse result_;
};

} // namespace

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
    switch (kind) {
    case DisplayKind::Monochrome: return "mono";
    case DisplayKind::Colour: return "color";
    case DisplayKind::Palette: break;
    }
    return "palette";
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

ReplayParse parseReplay(std::string_view text) { return Reader(text).run(); }

std::string replayHeaderText(const ReplayHeader& h)
{
    std::string out = std::string(ReplayMagic) + " " + std::to_string(ReplayFormatVersion) + "\n";
    out += "program " + h.program + "\n";
    out += "seed " + std::to_string(h.seed) + "\n";
    out += std::string("display ") + displayName(h.display) + "\n";
    out += "start " + wallTimeText(h.start) + "\n";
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
    case Kind::End: break;
    }
    if (!e.handOverTo.empty())
        return "e" + gap + " run " + encodeText(e.handOverTo) + "\n";
    return "e" + gap + " stop " + std::to_string(e.status) + (e.time ? " " + exactTimeText(*e.time) : std::string()) +
           "\n";
}

} // namespace tallybot
