#pragma once
// Turns the emulated text screen into terminal output.  The renderer keeps a
// picture of what the terminal shows and writes only the cells that differ,
// choosing the shortest cursor moves and colour changes; a frame equal to the
// last one costs nothing.
//
// A terminal whose character set is not UTF-8 gets plain ASCII only: the
// glyphs that are lines, blocks and shades come from its line-drawing set
// (the VT100 graphics that terminfo's acsc lists), the others as ASCII
// look-alikes (GlyphStandIns.h).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/TextScreen.h"
#include "pc/Vga.h"

namespace tallybot {

enum class ColourDepth { Monochrome, Colours16, Colours256, TrueColour };

// The nearest of the 256-colour terminal's colour cube and grey ramp.
int nearestColour256(std::uint32_t rgb);
// The nearest of the 16 PC colours as an ANSI colour number (red in bit 0).
int nearestAnsi16(std::uint32_t rgb);

// A terminal's line-drawing set, as its terminfo entry gives it.  The set is
// used only when pairs, enter and exit are all there.
struct LineDrawing {
    std::string pairs;  // acsc: a VT100 graphics character, then the terminal's own for it, and so on
    std::string enter;  // smacs: into the line-drawing set
    std::string exit;   // rmacs: back to the normal set
    std::string enable; // enacs: makes the set available (some terminals need it first); may be empty
};

// How the terminal takes the glyphs.
struct TerminalCharset {
    bool utf8 = true;        // UTF-8: every glyph as its Unicode character
    LineDrawing lineDrawing; // otherwise ASCII, and these for lines, blocks and shades
};

class ScreenRenderer {
public:
    // rows: how many screen rows the terminal shows (24 or 25).
    ScreenRenderer(ColourDepth depth, int rows, const TerminalCharset& charset = {});

    // The bytes that put the terminal back in its normal character set (the
    // exit string when the line-drawing set is in use, otherwise nothing).
    // Every frame already ends in the normal set; a host writes these as
    // well when it gives the terminal up, in case a frame was cut short.
    const std::string& normalCharset() const { return exitLineDrawing_; }

    // Forget what the terminal shows: the next frame clears it and paints all.
    void invalidate();

    // Where the screen's top left cell sits in the terminal: top rows and
    // left columns from the terminal's own corner (0 and 0 at first).  A
    // change invalidates: the whole window is cleared and the screen painted
    // there.
    void setOrigin(int top, int left);
    int top() const { return top_; }
    int left() const { return left_; }

    // The bytes that make the terminal show this screen, wrapped as one
    // synchronized update; empty when the terminal already shows it.
    // blinkOn is the blink phase; cursorVisible shows the text cursor.
    std::string render(const TextScreen& screen, bool blinkOn, bool cursorVisible);

    // Whether the screen last rendered has cells that the blink phase changes.
    bool blinking() const { return blinking_; }

    int rows() const { return rows_; }

    // The look of a cell on the terminal: glyph and pen.
    struct Pen {
        std::int32_t fg = Default;
        std::int32_t bg = Default;
        std::uint8_t flags = 0; // Bold, Underline, Reverse
        bool operator==(const Pen&) const = default;
    };
    static constexpr std::int32_t Default = -1;  // the terminal's own colour
    static constexpr std::int32_t AnyColour = -2; // a blank: the foreground does not show
    static constexpr std::uint8_t Bold = 1, Underline = 2, Reverse = 4;
    static constexpr std::uint8_t AnyBold = 8; // a blank: bold or not looks the same

private:
    struct Look {
        std::uint8_t glyph = ' ';
        Pen pen;
    };
    struct Shown {
        std::uint8_t glyph = ' ';
        Pen pen;
        bool known = false;
    };

    Look lookOf(ScreenCell cell, const std::array<std::int32_t, 16>& colours, bool blinkOn, bool& blinks) const;
    static bool matches(const Shown& shown, const Look& look);
    static bool flagsFit(std::uint8_t have, std::uint8_t want);
    bool penFits(const Pen& want) const;
    void moveTo(int row, int column, const std::vector<Look>& looks);
    void setPen(const Pen& want);
    void putGlyph(std::uint8_t glyph, const Pen& pen);
    // The bytes of a glyph in the terminal's character set, and whether
    // writing them needs the line-drawing set switched on or off first.
    const std::string& glyphText(std::uint8_t glyph) const;
    bool needsSwitch(std::uint8_t glyph) const;
    void leaveLineDrawing();
    std::string colourParams(std::int32_t colour, bool background) const;

    // Where a glyph is written: the normal set, the line-drawing set, or
    // either (the space belongs to no 94-character set, so it is a blank in
    // both).
    enum class Set : std::uint8_t { Normal, LineDrawing, Either };

    ColourDepth depth_;
    int rows_;
    int top_ = 0, left_ = 0; // the origin in the terminal
    bool utf8_;
    std::array<std::string, 256> text_;   // not UTF-8: each glyph's byte
    std::array<Set, 256> set_{};          // not UTF-8: and the set it is written in
    std::array<std::uint8_t, 256> same_{}; // not UTF-8: the lowest code that looks the same
    std::string enterLineDrawing_, exitLineDrawing_, enableLineDrawing_; // empty: the set is not used
    bool sgrLineDrawing_ = false; // the set is switched by SGR, which a reset of the pen may end too
    bool inLineDrawing_ = false;  // the terminal is in the line-drawing set...
    bool charsetKnown_ = true;    // ...as far as the renderer knows
    std::vector<Shown> shown_;
    bool cleared_ = false;    // false: the next frame starts by clearing the terminal
    Pen pen_;                 // the terminal's current pen
    bool penKnown_ = false;
    int curRow_ = 0, curColumn_ = 0; // the terminal's cursor, 0 when unknown
    bool cursorShown_ = false;
    bool cursorKnown_ = false;
    bool blinking_ = false;
    std::string out_;
};

} // namespace tallybot
