/*
 * Turns the text screen into window pixels, repainting only the cells whose look differs from what
 * the pixels already show. Picture::resize builds the tables that map dots to pixels and forgets
 * what was painted; update then passes each cell that may differ through lookOf, paints it if the
 * resulting look is new, and gathers the painted cells into rectangles for the caller. Those
 * rectangles last only until the next update or resize. The placement functions and the icon
 * drawing stand apart from this and keep no state between calls.
 */
#include "hosts/window/Picture.h"

#include <algorithm>

#include "pc/Vga.h"

namespace tallybot {

namespace {

constexpr std::uint32_t Black = 0x000000;
constexpr std::uint32_t Grey = 0xAAAAAA;
constexpr std::uint32_t White = 0xFFFFFF;
// Has its top byte set, which no 0xRRGGBB colour has, so it cannot be mistaken for a cursor
// colour.
constexpr std::uint32_t NoCursor = 0xFFFFFFFF;
// The dot rows the cursor covers (the VGA's default of 13 to 14) and the
// one a monochrome display underlines.
constexpr int CursorTop = 13, CursorBottom = 15;
constexpr int UnderlineRow = 14;

// The first pixel of each of count dots over size pixels, and the end: the
// first x with x * count / size >= d.
std::vector<int> firstPixels(int count, int size)
{
    std::vector<int> first(static_cast<std::size_t>(count) + 1);
    // Rounds up, where dotsOfPixels rounds down, so the two tables agree: with 400 dots over 540
    // pixels, dot 1 starts at (540 + 399) / 400 = 2. The extra entry at count is the end of the
    // last dot.
    for (int d = 0; d <= count; ++d)
        first[static_cast<std::size_t>(d)] =
            static_cast<int>((static_cast<long long>(d) * size + count - 1) / count);
    return first;
}

// The inverse of firstPixels: the dot under each pixel. With 400 dots over 540 pixels, pixels 0
// and 1 show dot 0 and pixel 2 shows dot 1.
std::vector<int> dotsOfPixels(int count, int size)
{
    std::vector<int> dot(static_cast<std::size_t>(size));
    for (int x = 0; x < size; ++x)
        dot[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long long>(x) * count / size);
    return dot;
}

// Whether a code's glyph has no lit dot at all.
bool blankGlyph(std::uint8_t code)
{
    // Worked out once, at the first call. The 8 stored columns are enough, since the ninth is
    // either blank or a copy of the eighth.
    static const std::array<bool, 256> blank = [] {
        std::array<bool, 256> b{};
        for (int c = 0; c < 256; ++c) {
            bool any = false;
            for (int r = 0; r < 16; ++r)
                any = any || vgaGlyphs[static_cast<std::size_t>(c * 16 + r)] != 0;
            b[static_cast<std::size_t>(c)] = !any;
        }
        return b;
    }();
    return blank[code];
}

} // namespace

int openingScale(int width, int height)
{
    // Title bars and borders of the usual desktops take up to about 40
    // pixels in all across and 60 down.
    constexpr int FrameWidth = 40;
    constexpr int FrameHeight = 64;
    // A work area of 2560x1440 gives min(2520 / 720, 1376 / 540) = min(3, 2) = 2. One too small
    // for even a single scale still gets 1.
    return std::max(1, std::min((width - FrameWidth) / 720, (height - FrameHeight) / 540));
}

Frame placePicture(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    Frame f;
    // Whole-number division, so 0 means that not even 720x540 fits. A drawable of 1920x1080 gives
    // 2: a picture of 1440x1080 with 240 black pixels on either side.
    const int scale = std::min(width / 720, height / 540);
    if (scale >= 1) {
        f.width = 720 * scale;
        f.height = 540 * scale;
    } else if (width * 3 <= height * 4) {
        // Narrower than 4:3 or exactly so: the width is the limit. The max keeps a very flat
        // result at least one pixel high.
        f.width = width;
        f.height = std::max(1, width * 3 / 4);
    } else {
        f.height = height;
        f.width = std::max(1, height * 4 / 3);
    }
    f.x = (width - f.width) / 2;
    f.y = (height - f.height) / 2;
    return f;
}

CellLook lookOf(const ScreenCell& cell, const std::array<std::uint8_t, 16>& palette, DisplayKind display,
                bool blinkOn, bool cursorOn)
{
    CellLook look;
    look.code = cell.ch;
    const int attr = cell.attr;
    std::uint32_t cursorColour = 0;
    if (display == DisplayKind::Monochrome) {
        const int f = attr & 7;
        const int b = (attr >> 4) & 7;
        const std::uint32_t lit = (attr & 8) ? White : Grey;
        // Only colour 0 on a lit ground is reverse video, as with attribute 0x70. Any other pair
        // loses its background: 0x17 shows as grey on black, without an underline.
        if (f == 0 && b != 0) {
            look.foreground = Black;
            look.background = Grey;
        } else {
            look.foreground = f == 0 ? Black : lit;
            look.background = Black;
            look.underline = f == 1 && b == 0;
        }
        cursorColour = Grey;
    } else {
        // The background has three bits only, because bit 7 of the attribute is the blink flag.
        look.foreground = egaToRgb(palette[attr & 15]);
        look.background = egaToRgb(palette[(attr >> 4) & 7]);
        // Taken before the blink below hides the text, so the cursor keeps its colour in a cell
        // whose character is in its dark phase.
        cursorColour = look.foreground;
    }
    if ((attr & 0x80) && !blinkOn) {
        look.foreground = look.background;
        look.underline = false;
    }
    look.cursor = cursorOn ? cursorColour : NoCursor;
    // Makes equal looks of blanks that differ only in text colour, so update does not repaint
    // them. An underlined blank keeps its foreground, which the line is drawn in.
    if (!look.underline && blankGlyph(look.code))
        look.foreground = look.background;
    return look;
}

namespace {

constexpr std::uint8_t IconGlyph = 2;
constexpr std::uint32_t IconInk = 0xFFFF55;
constexpr std::uint32_t IconGround = 0x0000AA;

// The lit dots' bounding box in the icon's glyph: [left, right) x [top, bottom).
struct Box {
    // Starts inside out, so that the first lit dot found sets all four sides.
    int left = 9, right = 0, top = 16, bottom = 0;
};

Box iconBox()
{
    Box b;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 9; ++x)
            if (glyphDot(IconGlyph, x, y)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x + 1);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b;
}

} // namespace

std::vector<std::uint32_t> iconPixels(int size)
{
    size = std::max(size, 1);
    const Box b = iconBox();
    const int across = b.right - b.left;
    const int down = b.bottom - b.top;
    // The glyph with a margin of one dot all round, each dot a whole number of pixels.
    const int dot = std::max(1, size / (std::max(across, down) + 2));
    // With a face of 8 by 11 dots, size 48 would give dots of 48 / 13 = 3 pixels and a corner at
    // (12, 7).
    const int x0 = (size - across * dot) / 2;
    const int y0 = (size - down * dot) / 2;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size),
                                      0xFF000000 | IconGround);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Pixels before the face need the explicit -1: division rounds toward zero, so (x -
            // x0) / dot would give 0 for those just left of it and widen the first column.
            const int dx = x < x0 ? -1 : (x - x0) / dot;
            const int dy = y < y0 ? -1 : (y - y0) / dot;
            if (dx >= 0 && dx < across && dy >= 0 && dy < down && glyphDot(IconGlyph, b.left + dx, b.top + dy))
                pixels[static_cast<std::size_t>(y * size + x)] = 0xFF000000 | IconInk;
        }
    return pixels;
}

std::string iconSvg()
{
    const Box b = iconBox();
    const int across = b.right - b.left;
    const int down = b.bottom - b.top;
    // The drawing's unit is one dot, with the same one-dot margin as the pixel icon; the viewer
    // does the scaling. The colours in the text below repeat IconGround and IconInk and must
    // change with them.
    const int side = std::max(across, down) + 2;
    const int x0 = (side - across) / 2;
    const int y0 = (side - down) / 2;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(side) + " " + std::to_string(side) +
                      "\" width=\"256\" height=\"256\" shape-rendering=\"crispEdges\">\n"
                      "<rect width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
                      "\" fill=\"#0000AA\"/>\n<path fill=\"#FFFF55\" d=\"";
    // Each lit dot becomes a closed unit square of the one path: a dot that lands at (3, 1) adds
    // "M3 1h1v1h-1z".
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            if (glyphDot(IconGlyph, b.left + x, b.top + y))
                svg += "M" + std::to_string(x0 + x) + " " + std::to_string(y0 + y) + "h1v1h-1z";
    svg += "\"/>\n</svg>\n";
    return svg;
}

// Clearing painted_ is what makes the next update paint everything. The old cells and looks stay
// in their arrays but are not consulted until then, so the count of blinking cells has to restart
// at 0.
void Picture::resize(int width, int height)
{
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    dotOfX_ = dotsOfPixels(DotsAcross, width_);
    dotOfY_ = dotsOfPixels(DotsDown, height_);
    firstX_ = firstPixels(DotsAcross, width_);
    firstY_ = firstPixels(DotsDown, height_);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0xFF000000);
    painted_ = false;
    blinkingCells_ = 0;
}

bool Picture::update(const TextScreen& screen, DisplayKind display, bool blinkOn, bool cursorVisible, bool cursorOn)
{
    // An update before any resize gets a frame of 720x540.
    if (width_ == 0)
        resize(DotsAcross, DotsDown * 540 / 400);
    changed_.clear();
    const auto& palette = screen.paletteValues();
    // With the same colours, only a cell that changed, blinks into another
    // phase, or has the cursor come or go can look different.
    const bool sameColours = painted_ && palette == palette_ && display == display_;
    const bool blinkTurned = blinkOn != blinkOn_;
    // The 0-based index of the cell, or -1 when no cursor shows, as when its column is past the
    // right edge. Row 5, column 10 gives 4 * 80 + 9 = 329.
    const int cursorAt = cursorVisible && cursorOn && screen.cursorColumn() <= TextScreen::Columns
                             ? (screen.cursorRow() - 1) * TextScreen::Columns + screen.cursorColumn() - 1
                             : -1;
    for (int row = 1; row <= TextScreen::Rows; ++row) {
        int first = 0, last = -1; // the row's changed cells, 0-based
        for (int column = 1; column <= TextScreen::Columns; ++column) {
            const int i = (row - 1) * TextScreen::Columns + column - 1;
            const auto at = static_cast<std::size_t>(i);
            const ScreenCell& cell = screen.cell(row, column);
            // Both the cursor's new cell and its old one are looked at again, or a moved cursor
            // would leave its block behind.
            if (sameColours && cell == cells_[at] && (!blinkTurned || !(cell.attr & 0x80)) && i != cursorAt &&
                i != cursorAt_)
                continue;
            // Adds the new cell and takes away the one it replaces. Before the first painting
            // there is nothing to take away, as cells_ may hold leftovers from before a resize.
            blinkingCells_ += ((cell.attr & 0x80) ? 1 : 0) - ((painted_ && (cells_[at].attr & 0x80)) ? 1 : 0);
            cells_[at] = cell;
            const CellLook look = lookOf(cell, palette, display, blinkOn, i == cursorAt);
            if (painted_ && look == shown_[at])
                continue;
            shown_[at] = look;
            paint(row - 1, column - 1, look);
            // Changes at columns 3 and 11 have 7 cells between them and stay one run; at 3 and 12
            // the first run is closed and a new one begins.
            if (last >= 0 && column - 1 - last > LongestGap + 1) {
                noteChanged(row - 1, first, last);
                last = -1;
            }
            if (last < 0)
                first = column - 1;
            last = column - 1;
        }
        if (last >= 0)
            noteChanged(row - 1, first, last);
    }
    // Remembers what this picture was made from, which the next update compares against.
    painted_ = true;
    palette_ = palette;
    display_ = display;
    blinkOn_ = blinkOn;
    cursorAt_ = cursorAt;
    return !changed_.empty();
}

void Picture::paint(int row, int column, const CellLook& look)
{
    // Neighbouring cells share their bounds, so they neither overlap nor leave a gap. The last
    // cell's end uses the tables' extra entry.
    const int x0 = firstX_[static_cast<std::size_t>(column * 9)];
    const int x1 = firstX_[static_cast<std::size_t>(column * 9 + 9)];
    const int y0 = firstY_[static_cast<std::size_t>(row * 16)];
    const int y1 = firstY_[static_cast<std::size_t>(row * 16 + 16)];
    const std::uint32_t fg = 0xFF000000 | look.foreground;
    const std::uint32_t bg = 0xFF000000 | look.background;
    const std::uint32_t* previous = nullptr; // the last pixel row painted, and its dot row
    int previousDy = -1;
    for (int y = y0; y < y1; ++y) {
        const int dy = dotOfY_[static_cast<std::size_t>(y)] - row * 16;
        std::uint32_t* out = &pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
        // A dot row spans one or more pixel rows (nearly three at scale 2),
        // all alike.
        if (dy == previousDy) {
            // Copies from the first pixel row of this dot row, saving the glyph lookup.
            std::copy(previous + x0, previous + x1, out + x0);
            continue;
        }
        previous = out;
        previousDy = dy;
        // The cursor is tested first, so its solid block covers both glyph and underline.
        if (look.cursor != NoCursor && dy >= CursorTop && dy < CursorBottom) {
            std::fill(out + x0, out + x1, 0xFF000000 | look.cursor);
            continue;
        }
        if (look.underline && dy == UnderlineRow) {
            std::fill(out + x0, out + x1, fg);
            continue;
        }
        // The row's 9 dots, the leftmost in bit 8.
        unsigned dots = 0;
        for (int dx = 0; dx < 9; ++dx)
            dots = (dots << 1) | (glyphDot(look.code, dx, dy) ? 1u : 0u);
        // At a width of 1440, pixel 20 in column 1 shows dot 10, the cell's dot 1, and so tests
        // bit 7.
        for (int x = x0; x < x1; ++x)
            out[x] = (dots >> (8 - (dotOfX_[static_cast<std::size_t>(x)] - column * 9))) & 1 ? fg : bg;
    }
}

// The rectangle runs over the unchanged cells within the run too. At a width of 1440, columns 3 to
// 5 give x 54 and width 108 - 54 = 54.
void Picture::noteChanged(int row, int firstColumn, int lastColumn)
{
    const int x0 = firstX_[static_cast<std::size_t>(firstColumn * 9)];
    const int x1 = firstX_[static_cast<std::size_t>(lastColumn * 9 + 9)];
    const int y0 = firstY_[static_cast<std::size_t>(row * 16)];
    const int y1 = firstY_[static_cast<std::size_t>(row * 16 + 16)];
    changed_.push_back(Frame{x0, y0, x1 - x0, y1 - y0});
}

} // namespace tallybot
