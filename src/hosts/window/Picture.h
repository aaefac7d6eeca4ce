#pragma once
// The picture a VGA makes of the text screen: 80x25 cells of 9x16 dots,
// 720x400 in all, shown on a 4:3 screen (720x540 and its multiples), and
// here painted into a frame of window pixels.  Each dot covers the pixels
// that the nearest-neighbour rule gives it (pixel x shows dot x * 720 / W),
// so that at a whole scale every dot is k pixels wide and 1.35 k high, less
// or more by one.  The picture remembers how every cell looks and paints
// only the cells whose look changed.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/window/Glyphs.h"
#include "pc/Host.h"
#include "pc/TextScreen.h"

namespace tallybot {

constexpr int DotsAcross = TextScreen::Columns * 9;
constexpr int DotsDown = TextScreen::Rows * 16;

// Where the picture lies in a drawable of width x height pixels: the largest
// whole multiple of 720x540 that fits, else the largest 4:3 rectangle;
// centred, the rest black.
struct Frame {
    int x = 0, y = 0, width = 1, height = 1;
    bool operator==(const Frame&) const = default;
};
Frame placePicture(int width, int height);

// The whole scale of 720x540 a window opens at on a desktop whose work area
// is width x height: the largest with which it fits there with its frame.
// The frame the desktop adds (a title bar, borders) is not known before the
// window is shown, so room is left for one as large as the usual ones.
int openingScale(int width, int height);

// Everything that decides a cell's pixels.  Colours are 0xRRGGBB.
struct CellLook {
    std::uint8_t code = 0;
    std::uint32_t foreground = 0, background = 0;
    bool underline = false;             // a monochrome display's colour 1
    std::uint32_t cursor = 0xFFFFFFFF;  // the cursor's colour, or none
    bool operator==(const CellLook&) const = default;
};

// How a cell looks on a display with this palette: blinking text shows its
// foreground only while blinkOn; cursorOn puts the cursor in it.  A
// monochrome display shows dark on lit as reverse video, colour 1 on black
// underlined, bit 3 bright.  A glyph without a lit dot has no foreground to
// show: its look is its background's alone.
CellLook lookOf(const ScreenCell& cell, const std::array<std::uint8_t, 16>& palette, DisplayKind display,
                bool blinkOn, bool cursorOn);

// The program's icon, size x size pixels (0xAARRGGBB): the PC font's
// smiling face (code 2) in yellow on the game's blue, square dots of whole
// pixels, centred.  iconSvg is the same picture as an SVG drawing.
std::vector<std::uint32_t> iconPixels(int size);
std::string iconSvg();

class Picture {
public:
    // A frame of width x height pixels (at least 1 each); every cell will be
    // painted at the next update.
    void resize(int width, int height);
    // Paints the cells whose look has changed; false when none has.  The
    // pixels painted lie in changed(): one rectangle for each run of changed
    // cells in a row, from its first changed cell to its last, a run
    // taking in gaps of up to LongestGap cells that did not change (the
    // monsters and the player on one row are several rectangles, and the
    // cells between them are not copied to the window again).
    static constexpr int LongestGap = 7;
    bool update(const TextScreen& screen, DisplayKind display, bool blinkOn, bool cursorVisible, bool cursorOn);
    // Whether any cell blinks, as of the last update.
    bool blinking() const { return blinkingCells_ > 0; }

    int width() const { return width_; }
    int height() const { return height_; }
    // 0xFFRRGGBB, row by row.
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    const std::vector<Frame>& changed() const { return changed_; }

private:
    void paint(int row, int column, const CellLook& look);
    void noteChanged(int row, int firstColumn, int lastColumn);

    int width_ = 0, height_ = 0;
    std::vector<int> dotOfX_, dotOfY_;          // the dot each pixel shows
    std::vector<int> firstX_, firstY_;          // the first pixel of each dot, and the end
    std::vector<std::uint32_t> pixels_;
    // What the pixels show: each cell's look, and what it was made from.
    std::array<CellLook, TextScreen::Rows * TextScreen::Columns> shown_{};
    std::array<ScreenCell, TextScreen::Rows * TextScreen::Columns> cells_{};
    std::array<std::uint8_t, 16> palette_{};
    DisplayKind display_ = DisplayKind::Palette;
    bool blinkOn_ = true;
    int cursorAt_ = -1;    // the cell the cursor is painted in
    bool painted_ = false; // whether the pixels show anything yet
    int blinkingCells_ = 0;
    std::vector<Frame> changed_;
};

} // namespace tallybot
