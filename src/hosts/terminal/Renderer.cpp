/*
 * Turns a PC text screen into the shortest byte string found that brings the terminal from what it
 * shows now to the new frame. render reduces each cell to a look (glyph and pen), compares it with
 * shown_, the record of what was last written there, and for a cell that differs calls moveTo and
 * then putGlyph. Pen, cursor position and character set are mirrored in members, so each step
 * writes bytes only where the terminal's state has to change. That holds as long as nothing else
 * writes to the terminal; after invalidate, the next render clears the screen and starts from
 * known state.
 */
#include "hosts/terminal/Renderer.h"

#include <algorithm>
#include <climits>

#include "hosts/terminal/GlyphStandIns.h"
#include "pc/Cp437.h"

namespace tallybot {

namespace {

constexpr int Columns = TextScreen::Columns;

std::string number(int n) { return std::to_string(n); }

// Cursor position in the terminal, 1-based: ESC [ row ; column H, with
// defaults left out.
std::string cursorPosition(int row, int column)
{
    if (column == 1)
        return row == 1 ? "\x1b[H" : "\x1b[" + number(row) + "H";
    return "\x1b[" + number(row) + ";" + number(column) + "H";
}

// Expects n of at least 1. A count of 1 is the default and is left out: three columns right is ESC
// [ 3 C, one is ESC [ C.
std::string repeatMove(int n, char final)
{
    return n == 1 ? std::string("\x1b[") + final : "\x1b[" + number(n) + final;
}

// Both colours are 0xRRGGBB. The largest result, black against white, is 3 * 255 * 255 = 195075,
// well within an int.
int squaredDistance(std::uint32_t a, std::uint32_t b)
{
    const int dr = static_cast<int>((a >> 16) & 255) - static_cast<int>((b >> 16) & 255);
    const int dg = static_cast<int>((a >> 8) & 255) - static_cast<int>((b >> 8) & 255);
    const int db = static_cast<int>(a & 255) - static_cast<int>(b & 255);
    return dr * dr + dg * dg + db * db;
}

std::uint32_t rgb(int r, int g, int b)
{
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// Codes 0, 32 and 255 put no ink on the screen, so lookOf can treat them as one glyph, the space.
bool isBlankGlyph(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }

// A terminfo string without its padding ("$<5>", "$<2*/>"): the delays were
// for terminals that needed the line to idle, which the renderer does not do.
std::string withoutPadding(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Padding is cut only when nothing but delay characters stands between "$<" and the first
        // '>': "a$<5>b" becomes "ab", while "$<x>" or an unclosed "$<" stays as text.
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
            const std::size_t close = s.find('>', i + 2);
            if (close != std::string::npos && s.find_first_not_of("0123456789.*/", i + 2) == close) {
                i = close;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool sevenBit(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes beyond ASCII fail whether char is signed (negative, so below the space) or unsigned (above
// 0x7E). A character that passes is therefore a valid index into a table of 128.
bool graphic(char c) { return c > ' ' && c < 0x7F; }

// Whether a string is one SGR sequence (ESC [ ... m).
bool isSgr(const std::string& s)
{
    // The first character that is neither digit nor semicolon must be the last one, the 'm'; two
    // sequences in a row do not pass.
    return s.size() >= 3 && s[0] == '\x1b' && s[1] == '[' && s.back() == 'm' &&
           s.find_first_not_of("0123456789;", 2) == s.size() - 1;
}

} // namespace

// Takes the nearest colour of the 6x6x6 cube (from 16), channel by channel, then sees whether one
// of the 24 greys (from 232) is nearer. 0x555555 gives cube colour 59 (95,95,95) at distance 300,
// but grey 240 (88,88,88) at distance 27 wins. On equal distance the cube colour stays.
int nearestColour256(std::uint32_t colour)
{
    static constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
    auto nearestLevel = [](int c) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(Levels[i] - c) < std::abs(Levels[best] - c))
                best = i;
        return best;
    };
    const int r = nearestLevel(static_cast<int>((colour >> 16) & 255));
    const int g = nearestLevel(static_cast<int>((colour >> 8) & 255));
    const int b = nearestLevel(static_cast<int>(colour & 255));
    int best = 16 + 36 * r + 6 * g + b;
    int bestDistance = squaredDistance(colour, rgb(Levels[r], Levels[g], Levels[b]));
    for (int i = 0; i < 24; ++i) {
        const int level = 8 + 10 * i;
        const int d = squaredDistance(colour, rgb(level, level, level));
        if (d < bestDistance) {
            bestDistance = d;
            best = 232 + i;
        }
    }
    return best;
}

// Measures against the PC's default palette, not the colours the terminal really uses, and then
// swaps the red and blue bits. PC colour 6 (binary 110) becomes 3 (011) and PC colour 9 becomes
// 12; bit 3, bright, keeps its place.
int nearestAnsi16(std::uint32_t colour)
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < 16; ++i) {
        const int d = squaredDistance(colour, egaToRgb(TextScreen::DefaultPalette[static_cast<std::size_t>(i)]));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    // PC colour numbers are blue-green-red from bit 0; ANSI's are red-green-blue.
    return (best & 8) | ((best & 1) << 2) | (best & 2) | ((best & 4) >> 2);
}

// shown_ is sized from the clamped rows_, so rows_ has to stay declared before shown_ in the
// class. The rest of the constructor builds the glyph tables for a terminal without UTF-8.
ScreenRenderer::ScreenRenderer(ColourDepth depth, int rows, const TerminalCharset& charset)
    : depth_(depth), rows_(std::clamp(rows, 1, TextScreen::Rows)), utf8_(charset.utf8),
      shown_(static_cast<std::size_t>(rows_ * Columns))
{
    // With UTF-8 the tables stay unfilled; lookOf, glyphText and needsSwitch test utf8_ before
    // they would read them.
    if (utf8_)
        return;
    const std::string enter = withoutPadding(charset.lineDrawing.enter);
    const std::string exit = withoutPadding(charset.lineDrawing.exit);
    const std::string enable = withoutPadding(charset.lineDrawing.enable);
    // The terminal's own character for each VT100 line-drawing one, 0 where
    // it has none.  Pairs that would need a control character or a byte
    // beyond ASCII are left out.
    std::array<char, 128> drawn{};
    // Without a way both in and out of the line-drawing set, drawn stays all zero and each code
    // falls back to its ASCII look-alike.
    if (!enter.empty() && !exit.empty() && sevenBit(enter) && sevenBit(exit) && sevenBit(enable)) {
        const std::string& pairs = charset.lineDrawing.pairs;
        // The pairs are a VT100 character followed by the terminal's own. An odd character at the
        // end is ignored, and of two pairs for one VT100 character the first counts.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const char vt100 = pairs[i];
            const char own = pairs[i + 1];
            if (graphic(vt100) && graphic(own) && drawn[static_cast<std::size_t>(vt100)] == 0)
                drawn[static_cast<std::size_t>(vt100)] = own;
        }
    }
    bool used = false;
    for (std::size_t code = 0; code < 256; ++code) {
        char byte = asciiStandIn(static_cast<std::uint8_t>(code));
        // A space is taken to look the same in both sets, so it does not force a switch between
        // them.
        Set set = byte == ' ' ? Set::Either : Set::Normal;
        // Code 205 (═) asks for 'q': if the terminal has a pair for it, that byte in the
        // line-drawing set is used, otherwise '=' in the normal set stays.
        for (const char vt100 : lineDrawingStandIns(static_cast<std::uint8_t>(code))) {
            if (const char own = drawn[static_cast<std::size_t>(vt100)]; own != 0) {
                byte = own;
                set = Set::LineDrawing;
                used = true;
                break;
            }
        }
        text_[code] = std::string(1, byte);
        set_[code] = set;
    }
    // Maps each code to the lowest code written with the same byte in the same set. With the pair
    // "qq", 205 (═) maps to 196 (─), so a change from one to the other sends nothing. The search
    // ends at the code itself at the latest.
    for (std::size_t code = 0; code < 256; ++code) {
        std::size_t same = 0;
        while (text_[same] != text_[code] || set_[same] != set_[code])
            ++same;
        same_[code] = static_cast<std::uint8_t>(same);
    }
    // When no glyph uses the set, the three strings stay empty and no switching sequence is
    // written.
    if (used) {
        enterLineDrawing_ = enter;
        exitLineDrawing_ = exit;
        enableLineDrawing_ = enable;
        // An SGR reset may end a set that was itself switched on by SGR; setPen uses this to know
        // when the set is in doubt.
        sgrLineDrawing_ = isSgr(enter) || isSgr(exit);
    }
}

// Negative offsets count as 0. A new origin puts all that was drawn in the wrong place, so the
// next frame is drawn from a cleared screen.
void ScreenRenderer::setOrigin(int top, int left)
{
    top = std::max(top, 0);
    left = std::max(left, 0);
    if (top == top_ && left == left_)
        return;
    top_ = top;
    left_ = left;
    invalidate();
}

// shown_ needs no reset here, because render refills it when cleared_ is false. Row 0 means that
// the cursor's position is unknown.
void ScreenRenderer::invalidate()
{
    cleared_ = false;
    penKnown_ = false;
    curRow_ = 0;
    cursorKnown_ = false;
}

// The attribute holds the foreground in bits 0-3, the background in bits 4-6 and blink in bit 7.
// blinks is set but not cleared here, so one variable can gather the answer over a whole frame.
ScreenRenderer::Look ScreenRenderer::lookOf(ScreenCell cell, const std::array<std::int32_t, 16>& colours,
                                            bool blinkOn, bool& blinks) const
{
    const bool blinkAttr = (cell.attr & 0x80) != 0;
    Look look;
    look.glyph = cell.ch;
    if (depth_ == ColourDepth::Monochrome) {
        // A monochrome display: dark on lit is reverse video, colour 1 on
        // black is underlined, bit 3 is bright, black on black shows nothing.
        const int fg = cell.attr & 7;
        const int bg = (cell.attr >> 4) & 7;
        // Attribute 0x70 gives Reverse and 0x01 gives Underline. Both flags are kept for a blank
        // or hidden cell, since they still show there; bold does not, so AnyBold leaves it open.
        bool visible = !isBlankGlyph(cell.ch) && !(fg == 0 && bg == 0);
        if (visible && blinkAttr) {
            blinks = true;
            visible = blinkOn;
        }
        std::uint8_t flags = 0;
        if (fg == 0 && bg != 0)
            flags |= Reverse;
        if (fg == 1 && bg == 0)
            flags |= Underline;
        if (!visible)
            flags |= AnyBold;
        else if ((cell.attr & 8) != 0)
            flags |= Bold;
        if (!visible)
            look.glyph = ' ';
        else if (!utf8_)
            look.glyph = same_[look.glyph];
        look.pen = Pen{Default, Default, flags};
        return look;
    }
    std::int32_t fg = colours[cell.attr & 15];
    const std::int32_t bg = colours[(cell.attr >> 4) & 7];
    const bool blank = isBlankGlyph(cell.ch);
    // The colours are compared after reduction to the terminal's depth, so two palette entries
    // that end up as one colour count as hidden. In the off phase the foreground takes the
    // background's colour, and the next test turns the cell into a blank.
    if (blinkAttr && !blank && fg != bg) {
        blinks = true;
        if (!blinkOn)
            fg = bg;
    }
    if (blank || fg == bg) {
        // Nothing of the foreground shows: any pen with this background will do.
        look.glyph = ' ';
        fg = AnyColour;
    } else if (!utf8_) {
        look.glyph = same_[look.glyph];
    }
    look.pen = Pen{fg, bg, 0};
    return look;
}

// Compares flags, leaving bold out when want has AnyBold: a bold pen fits a blank cell but not a
// plain visible one.
bool ScreenRenderer::flagsFit(std::uint8_t have, std::uint8_t want)
{
    const std::uint8_t mask = (want & AnyBold) ? static_cast<std::uint8_t>(Underline | Reverse)
                                               : static_cast<std::uint8_t>(Bold | Underline | Reverse);
    return (have & mask) == (want & mask);
}

// shown.pen is the pen the cell was really written with, so a blank whose look takes any
// foreground matches whatever foreground it was drawn in.
bool ScreenRenderer::matches(const Shown& shown, const Look& look)
{
    return shown.known && shown.glyph == look.glyph && shown.pen.bg == look.pen.bg &&
           flagsFit(shown.pen.flags, look.pen.flags) && (look.pen.fg == AnyColour || shown.pen.fg == look.pen.fg);
}

bool ScreenRenderer::penFits(const Pen& want) const
{
    return penKnown_ && pen_.bg == want.bg && flagsFit(pen_.flags, want.flags) &&
           (want.fg == AnyColour || pen_.fg == want.fg);
}

// What colour means depends on the depth: 0xRRGGBB, an index of the 256 colours, or an ANSI number
// from 0 to 15. In 16 colours, 12 is 94 as foreground and 104 as background (100 + 12 - 8).
std::string ScreenRenderer::colourParams(std::int32_t colour, bool background) const
{
    if (colour == Default)
        return background ? "49" : "39";
    switch (depth_) {
    case ColourDepth::TrueColour:
        return std::string(background ? "48;2;" : "38;2;") + number((colour >> 16) & 255) + ";" +
               number((colour >> 8) & 255) + ";" + number(colour & 255);
    case ColourDepth::Colours256:
        return std::string(background ? "48;5;" : "38;5;") + number(colour);
    case ColourDepth::Colours16:
        if (colour < 8)
            return number((background ? 40 : 30) + colour);
        return number((background ? 100 : 90) + colour - 8);
    case ColourDepth::Monochrome: break;
    }
    return background ? "49" : "39";
}

// Builds two parameter lists, one starting from a reset and one holding only the changes, writes
// the shorter, and records in pen_ what the terminal then has.
void ScreenRenderer::setPen(const Pen& wanted)
{
    if (penFits(wanted))
        return;
    // Where bold does not matter, keep what the pen has.
    Pen want = wanted;
    if (want.flags & AnyBold)
        want.flags = static_cast<std::uint8_t>((want.flags & (Underline | Reverse)) | (penKnown_ ? pen_.flags & Bold : 0));
    // The three tables go together by index.
    static constexpr std::uint8_t FlagBits[3] = {Bold, Underline, Reverse};
    static constexpr const char* FlagOn[3] = {"1", "4", "7"};
    static constexpr const char* FlagOff[3] = {"22", "24", "27"};
    auto add = [](std::string& params, const std::string& p) {
        if (!params.empty())
            params += ';';
        params += p;
    };
    // With AnyColour the current foreground stays, so it adds nothing to the list of changes;
    // after a reset it would be the default instead. Hence the two results differ in their
    // foreground.
    const std::int32_t fgWanted = want.fg == AnyColour ? (penKnown_ ? pen_.fg : Default) : want.fg;

    // From a reset: every flag and colour that is not the terminal's default.
    std::string fromReset = "0";
    for (int i = 0; i < 3; ++i)
        if (want.flags & FlagBits[i])
            add(fromReset, FlagOn[i]);
    const std::int32_t fgAfterReset = want.fg == AnyColour ? Default : want.fg;
    if (fgAfterReset != Default)
        add(fromReset, colourParams(fgAfterReset, false));
    if (want.bg != Default)
        add(fromReset, colourParams(want.bg, true));

    std::string params = fromReset;
    Pen result{fgAfterReset, want.bg, want.flags};
    if (penKnown_) {
        // From the current pen: only what changes.
        std::string changes;
        for (int i = 0; i < 3; ++i) {
            if ((pen_.flags & FlagBits[i]) && !(want.flags & FlagBits[i]))
                add(changes, FlagOff[i]);
            if (!(pen_.flags & FlagBits[i]) && (want.flags & FlagBits[i]))
                add(changes, FlagOn[i]);
        }
        if (fgWanted != pen_.fg)
            add(changes, colourParams(fgWanted, false));
        if (want.bg != pen_.bg)
            add(changes, colourParams(want.bg, true));
        // From 7 on 0 to 7 on 4 in 16 colours, "44" beats "0;37;44"; from bold and underlined to
        // plain, "0" beats "22;24". The list of changes cannot be empty here, since penFits has
        // already returned for a pen that fits. That matters because an empty list would be
        // written as ESC [ m, a reset.
        if (changes.size() <= params.size()) {
            params = changes;
            result = Pen{fgWanted, want.bg, want.flags};
        }
    }
    out_ += "\x1b[";
    out_ += params == "0" ? std::string() : params;
    out_ += 'm';
    pen_ = result;
    penKnown_ = true;
    // A reset may have ended a line-drawing set that SGR switched on, or not:
    // the set is written again before the next glyph that cares.
    if (sgrLineDrawing_ && params.compare(0, 1, "0") == 0)
        charsetKnown_ = false;
}

const std::string& ScreenRenderer::glyphText(std::uint8_t glyph) const
{
    return utf8_ ? glyphUtf8(glyph) : text_[glyph];
}

// While the terminal's set is in doubt, a glyph that belongs to one set asks for the switch even
// if inLineDrawing_ already agrees.
bool ScreenRenderer::needsSwitch(std::uint8_t glyph) const
{
    if (utf8_ || set_[glyph] == Set::Either)
        return false;
    return !charsetKnown_ || inLineDrawing_ != (set_[glyph] == Set::LineDrawing);
}

// Writes nothing when the normal set is known to be on, so an unchanged frame stays empty.
void ScreenRenderer::leaveLineDrawing()
{
    if (!exitLineDrawing_.empty() && (inLineDrawing_ || !charsetKnown_))
        out_ += exitLineDrawing_;
    inLineDrawing_ = false;
    charsetKnown_ = true;
}

void ScreenRenderer::putGlyph(std::uint8_t glyph, const Pen& pen)
{
    // The pen goes first: setPen may put the character set in doubt, and needsSwitch has to see
    // that. The caller must already have moved the cursor to the cell.
    setPen(pen);
    if (needsSwitch(glyph)) {
        inLineDrawing_ = set_[glyph] == Set::LineDrawing;
        charsetKnown_ = true;
        out_ += inLineDrawing_ ? enterLineDrawing_ : exitLineDrawing_;
    }
    out_ += glyphText(glyph);
    if (curRow_ != 0) {
        ++curColumn_;
        if (curColumn_ > Columns)
            curRow_ = 0; // at the right margin the terminals differ
    }
}

// Starts from the absolute position, which works from anywhere, and replaces it only with
// something strictly shorter. While curRow_ is 0 the absolute form is the only candidate.
void ScreenRenderer::moveTo(int row, int column, const std::vector<Look>& looks)
{
    if (curRow_ == row && curColumn_ == column)
        return;
    // Rows and columns are the screen's; the terminal's are top_ and left_ more.
    std::string best = cursorPosition(row + top_, column + left_);
    auto consider = [&best](const std::string& candidate) {
        if (candidate.size() < best.size())
            best = candidate;
    };
    bool rewrite = false;
    if (curRow_ != 0) {
        if (row == curRow_) {
            // Column addressing counts the terminal's columns, so left_ is added; relative moves
            // need no offset. A carriage return goes to the terminal's first column, hence the
            // test for left_ == 0 below.
            consider("\x1b[" + number(column + left_) + "G");
            if (column == 1 && left_ == 0)
                consider("\r");
            if (column < curColumn_)
                consider(repeatMove(curColumn_ - column, 'D'));
            if (column > curColumn_) {
                consider(repeatMove(column - curColumn_, 'C'));
                // Writing the cells in between again, when they are right and
                // take the current pen and character set, can be shorter than a move.
                std::size_t bytes = 0;
                bool fits = column - curColumn_ <= 8;
                for (int c = curColumn_; fits && c < column; ++c) {
                    const std::size_t i = static_cast<std::size_t>((row - 1) * Columns + (c - 1));
                    // The text written again must change neither the pen, the set nor the picture,
                    // so shown_ and pen_ stay true. Passing over "ab" this way takes 2 bytes where
                    // ESC [ 2 C takes 4.
                    fits = matches(shown_[i], looks[i]) && penFits(looks[i].pen) && !needsSwitch(looks[i].glyph);
                    bytes += glyphText(looks[i].glyph).size();
                }
                if (fits && bytes < best.size()) {
                    rewrite = true;
                    for (int c = curColumn_; c < column; ++c)
                        out_ += glyphText(looks[static_cast<std::size_t>((row - 1) * Columns + (c - 1))].glyph);
                }
            }
        } else if (row > curRow_ && row - curRow_ <= 4) {
            // Counts on a line feed moving straight down in the same column, without a carriage
            // return added on the way. Three rows down is then 3 bytes, against 7 for ESC [ 10;5
            // H.
            const std::string down(static_cast<std::size_t>(row - curRow_), '\n');
            if (column == 1 && left_ == 0)
                consider("\r" + down);
            if (column == curColumn_)
                consider(down);
        }
    }
    if (!rewrite)
        out_ += best;
    curRow_ = row;
    curColumn_ = column;
}

std::string ScreenRenderer::render(const TextScreen& screen, bool blinkOn, bool cursorVisible)
{
    out_.clear();
    std::array<std::int32_t, 16> colours{};
    for (int i = 0; i < 16; ++i) {
        // The palette is read again for each frame, so a palette change alone alters the looks of
        // the cells that use it and gets them redrawn.
        const std::uint32_t c = egaToRgb(screen.palette(i));
        std::int32_t value = Default;
        switch (depth_) {
        case ColourDepth::TrueColour: value = static_cast<std::int32_t>(c); break;
        case ColourDepth::Colours256: value = nearestColour256(c); break;
        case ColourDepth::Colours16: value = nearestAnsi16(c); break;
        case ColourDepth::Monochrome: break;
        }
        colours[static_cast<std::size_t>(i)] = value;
    }
    // All looks are worked out before anything is written, because moveTo reads those of cells it
    // may write again.
    std::vector<Look> looks(shown_.size());
    bool blinks = false;
    for (int r = 1; r <= rows_; ++r)
        for (int c = 1; c <= Columns; ++c)
            looks[static_cast<std::size_t>((r - 1) * Columns + (c - 1))] =
                lookOf(screen.cell(r, c), colours, blinkOn, blinks);
    blinking_ = blinks;

    if (!cleared_) {
        // Nor is the terminal's character set known: make the line-drawing
        // set available and start from the normal one.
        if (!exitLineDrawing_.empty())
            out_ += enableLineDrawing_ + exitLineDrawing_;
        inLineDrawing_ = false;
        charsetKnown_ = true;
        // The reset comes before the clear, so that the screen is erased with default colours and
        // matches the blank, default-pen cells put in shown_.
        out_ += "\x1b[0m\x1b[2J";
        pen_ = Pen{};
        penKnown_ = true;
        curRow_ = 0;
        for (Shown& s : shown_)
            s = Shown{' ', Pen{}, true};
        cleared_ = true;
    }
    for (int r = 1; r <= rows_; ++r) {
        for (int c = 1; c <= Columns; ++c) {
            const std::size_t i = static_cast<std::size_t>((r - 1) * Columns + (c - 1));
            if (matches(shown_[i], looks[i]))
                continue;
            moveTo(r, c, looks);
            putGlyph(looks[i].glyph, looks[i].pen);
            // Stores pen_ rather than the wanted pen, which may hold AnyColour or AnyBold instead
            // of what was really used.
            shown_[i] = Shown{looks[i].glyph, pen_, true};
        }
    }
    // The frame leaves the terminal in its normal set, for whatever else
    // writes to it (and the cursor moves below write no glyphs in another).
    leaveLineDrawing();
    // The cursor is placed after the glyphs, since writing them moves it. A position outside the
    // drawn rows or columns is pulled to the nearest edge.
    if (cursorVisible) {
        const int row = std::clamp(screen.cursorRow(), 1, rows_);
        const int column = std::clamp(screen.cursorColumn(), 1, Columns);
        moveTo(row, column, looks);
        if (!cursorShown_ || !cursorKnown_)
            out_ += "\x1b[?25h";
    } else if (cursorShown_ || !cursorKnown_) {
        out_ += "\x1b[?25l";
    }
    cursorShown_ = cursorVisible;
    cursorKnown_ = true;

    // An unchanged frame gives an empty string, without the wrapper below.
    if (out_.empty())
        return {};
    // Private mode 2026 is synchronized output: a terminal that supports it holds back painting
    // until the mode is switched off, so that the frame appears in one piece.
    return "\x1b[?2026h" + out_ + "\x1b[?2026l";
}

} // namespace tallybot
