// A strict model of a terminal for the renderer's tests: it knows only what
// the renderer may send and fails the test on anything else (an unknown
// sequence, a raw control byte, a glyph outside the screen, a line feed that
// would scroll).  Each cell keeps its glyph, its colours and attributes, and
// how often it was written.  With line-drawing sets enabled it also knows
// the ways into and out of a terminal's second character set: designations
// of G0 and G1 (ESC ( and ESC )), the shifts SO and SI, and SGR 10 and 11.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tallybot::testing {

// Colours as the model records them: the terminal's default, one of the 16
// ANSI colours (0-15), one of 256 (indexed), or 24-bit (direct).
constexpr int DefaultColour = -1;
inline int ansiColour(int n) { return n; }
inline int indexedColour(int n) { return 1000 + n; }
inline int directColour(std::uint32_t rgb) { return 0x1000000 + static_cast<int>(rgb); }
constexpr int Bold = 1, Underline = 2, Reverse = 4;

class ModelTerminal {
public:
    struct Cell {
        std::string glyph = " ";
        int fg = DefaultColour;
        int bg = DefaultColour;
        int flags = 0;
        int writes = 0;
        bool lineDrawing = false; // drawn in the line-drawing set
    };

    struct LineDrawingSets {
        bool enabled = false;
        // Whether SGR 0 also ends the set chosen by SGR 11 (ECMA-48 says it
        // does; some consoles keep it).
        bool sgrResetEndsSet = true;
        // The glyph a character drawn in the line-drawing set shows, or 0
        // when the terminal has none for it (a failure).  Unset: itself.
        std::function<char(char)> glyphOf;
    };

    explicit ModelTerminal(int rows) : ModelTerminal(rows, LineDrawingSets{}) {}
    ModelTerminal(int rows, LineDrawingSets sets)
        : rows_(rows), sets_(std::move(sets)), cells_(static_cast<std::size_t>(rows * 80))
    {
    }

    void apply(const std::string& bytes)
    {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<std::uint8_t>(bytes[i]);
            if (b == 0x1B) {
                i = escape(bytes, i);
            } else if (b == '\r') {
                column_ = 1;
                ++i;
            } else if (b == '\n') {
                ++row_;
                EXPECT_LE(row_, rows_) << "a line feed would scroll";
                ++i;
            } else if (sets_.enabled && (b == 0x0E || b == 0x0F)) {
                shifted_ = b == 0x0E;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                ADD_FAILURE() << "raw control byte " << int(b) << " reached the terminal";
                ++i;
            } else {
                const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                put(bytes.substr(i, length));
                i += length;
            }
        }
    }

    const Cell& at(int row, int column) const { return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)]; }
    bool inLineDrawing() const { return sgrSet_ || (shifted_ ? g1_ : g0_) == '0'; }

    bool cursorVisible = true;
    int row_ = 1, column_ = 1;
    int syncOpen = 0;

private:
    Cell& cell(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)]; }

    void put(const std::string& glyph)
    {
        if (row_ < 1 || row_ > rows_ || column_ < 1 || column_ > 80) {
            ADD_FAILURE() << "glyph written outside the screen at " << row_ << "," << column_;
            return;
        }
        Cell& c = cell(row_, column_);
        c.glyph = glyph;
        c.lineDrawing = inLineDrawing() && glyph != " "; // a blank is a blank in every set
        if (c.lineDrawing && sets_.glyphOf) {
            const char shown = sets_.glyphOf(glyph[0]);
            if (shown == 0)
                ADD_FAILURE() << "'" << glyph << "' has no line-drawing glyph on this terminal";
            c.glyph = shown == 0 ? "?" : std::string(1, shown);
        }
        c.fg = fg_;
        c.bg = bg_;
        c.flags = flags_;
        ++c.writes;
        ++column_;
    }

    static std::vector<int> params(const std::string& p)
    {
        std::vector<int> out;
        std::size_t start = 0;
        while (start <= p.size()) {
            const std::size_t semi = p.find(';', start);
            const std::string field = p.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            out.push_back(field.empty() ? 0 : std::stoi(field));
            if (semi == std::string::npos)
                break;
            start = semi + 1;
        }
        return out;
    }

    void sgr(const std::vector<int>& p)
    {
        for (std::size_t k = 0; k < p.size(); ++k) {
            const int n = p[k];
            if (n == 0) {
                fg_ = bg_ = DefaultColour;
                flags_ = 0;
                if (sets_.sgrResetEndsSet)
                    sgrSet_ = false;
            }
            else if (n == 1) flags_ |= Bold;
            else if (n == 4) flags_ |= Underline;
            else if (n == 7) flags_ |= Reverse;
            else if (n == 22) flags_ &= ~Bold;
            else if (n == 24) flags_ &= ~Underline;
            else if (n == 27) flags_ &= ~Reverse;
            else if (n >= 30 && n <= 37) fg_ = ansiColour(n - 30);
            else if (n >= 90 && n <= 97) fg_ = ansiColour(n - 90 + 8);
            else if (n >= 40 && n <= 47) bg_ = ansiColour(n - 40);
            else if (n >= 100 && n <= 107) bg_ = ansiColour(n - 100 + 8);
            else if (n == 39) fg_ = DefaultColour;
            else if (n == 49) bg_ = DefaultColour;
            else if (sets_.enabled && (n == 10 || n == 11)) sgrSet_ = n == 11;
            else if ((n == 38 || n == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (n == 38 ? fg_ : bg_) = indexedColour(p[k + 2]);
                k += 2;
            } else if ((n == 38 || n == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                (n == 38 ? fg_ : bg_) =
                    directColour(static_cast<std::uint32_t>((p[k + 2] << 16) | (p[k + 3] << 8) | p[k + 4]));
                k += 4;
            } else {
                ADD_FAILURE() << "unknown SGR " << n;
            }
        }
    }

    std::size_t escape(const std::string& s, std::size_t i)
    {
        if (sets_.enabled && i + 2 < s.size() && (s[i + 1] == '(' || s[i + 1] == ')')) {
            const char set = s[i + 2];
            if (set != 'B' && set != '0')
                ADD_FAILURE() << "unknown character set " << set;
            (s[i + 1] == '(' ? g0_ : g1_) = set;
            return i + 3;
        }
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            ADD_FAILURE() << "ESC not followed by [";
            return i + 1;
        }
        std::size_t j = i + 2;
        const bool priv = j < s.size() && s[j] == '?';
        if (priv)
            ++j;
        const std::size_t start = j;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'))
            ++j;
        if (j >= s.size()) {
            ADD_FAILURE() << "cut-off sequence";
            return j;
        }
        const std::string p = s.substr(start, j - start);
        const char f = s[j];
        const std::vector<int> n = params(p);
        if (priv) {
            if (p == "2026" && f == 'h') ++syncOpen;
            else if (p == "2026" && f == 'l') --syncOpen;
            else if (p == "25" && f == 'h') cursorVisible = true;
            else if (p == "25" && f == 'l') cursorVisible = false;
            else ADD_FAILURE() << "unknown private mode " << p << f;
            return j + 1;
        }
        const int first = n[0] == 0 ? 1 : n[0];
        switch (f) {
        case 'H':
            row_ = first;
            column_ = n.size() > 1 && n[1] != 0 ? n[1] : 1;
            EXPECT_LE(row_, rows_) << "cursor moved below the screen";
            break;
        case 'G': column_ = first; break;
        case 'C': column_ += first; break;
        case 'D': column_ -= first; break;
        case 'B': row_ += first; break;
        case 'm': sgr(n); break;
        case 'J':
            EXPECT_EQ(p, "2");
            for (Cell& c : cells_)
                c = Cell{" ", fg_, bg_, 0, c.writes, false};
            break;
        default: ADD_FAILURE() << "unknown sequence final " << f;
        }
        EXPECT_GE(column_, 1);
        return j + 1;
    }

    int rows_;
    LineDrawingSets sets_;
    std::vector<Cell> cells_;
    int fg_ = DefaultColour, bg_ = DefaultColour, flags_ = 0;
    char g0_ = 'B', g1_ = 'B';
    bool shifted_ = false;
    bool sgrSet_ = false;
};

} // namespace tallybot::testing
