#pragma once
// Turns the emulated text screen into terminal output.  The renderer keeps a
// picture of what the terminal shows and writes only the cells that differ,
// choosing the shortest cursor moves and colour changes; a frame equal to the
// last one costs nothing.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TextScreen.h"
#include "platform/Vga.h"

namespace tallybot {

enum class ColourDepth { Monochrome, Colours16, Colours256, TrueColour };

// The nearest of the 256-colour terminal's colour cube and grey ramp.
int nearestColour256(std::uint32_t rgb);
// The nearest of the 16 PC colours as an ANSI colour number (red in bit 0).
int nearestAnsi16(std::uint32_t rgb);

class ScreenRenderer {
public:
    // rows: how many screen rows the terminal shows (24 or 25).
    ScreenRenderer(ColourDepth depth, int rows);

    // Forget what the terminal shows: the next frame clears it and paints all.
    void invalidate();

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
    std::string colourParams(std::int32_t colour, bool background) const;

    ColourDepth depth_;
    int rows_;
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
