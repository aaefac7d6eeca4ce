/*
 * Keeps the cells in one row-by-row array with a 1-based cursor, and raises the revision as cells
 * or palette are written. Filling column 80 only sets wrapPending_; the next character moves down
 * or scrolls. Text goes through putChar where that can happen, and through writeRun elsewhere.
 */
#include "pc/TextScreen.h"

#include <algorithm>

namespace tallybot {

// Entry 6 is 20, not 6: bits 2 and 4 give red with a weaker green, which is brown.
const std::array<std::uint8_t, 16> TextScreen::DefaultPalette = {
    0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

TextScreen::TextScreen() { reset(); }

void TextScreen::reset()
{
    // Set before clear(), which fills the cells with this attribute.
    attr_ = 0x07;
    palette_ = DefaultPalette;
    clear();
}

void TextScreen::clear()
{
    cells_.fill(ScreenCell{' ', attr_});
    row_ = 1;
    column_ = 1;
    wrapPending_ = false;
    ++revision_;
}

void TextScreen::moveToColumn(int column) { moveCursor(row_, column); }

void TextScreen::scrollUp()
{
    std::copy(cells_.begin() + Columns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - Columns, cells_.end(), ScreenCell{' ', attr_});
    ++revision_;
}

void TextScreen::putChar(std::uint8_t ch)
{
    if (wrapPending_) {
        wrapPending_ = false;
        column_ = 1;
        if (row_ == Rows)
            scrollUp();
        else
            ++row_;
    }
    ScreenCell& c = cells_[index(row_, column_)];
    const ScreenCell next{ch, attr_};
    if (!(c == next)) {
        c = next;
        ++revision_;
    }
    if (column_ == Columns)
        wrapPending_ = true;
    else
        ++column_;
}

void TextScreen::printWrapping(std::string_view text)
{
    const char* ch = text.data();
    std::size_t left = text.size();
    while (left != 0) {
        // From column 78 a run takes at most two characters and leaves the cursor at 80; the
        // character for column 80 itself needs putChar to set the pending wrap.
        if (wrapPending_ || column_ == Columns) {
            putChar(static_cast<std::uint8_t>(*ch++));
            --left;
            continue;
        }
        // Up to the last column no character wraps.
        const std::size_t run = std::min(left, static_cast<std::size_t>(Columns - column_));
        writeRun(ch, run);
        column_ += static_cast<int>(run);
        ch += run;
        left -= run;
    }
}

void TextScreen::newLine()
{
    wrapPending_ = false;
    column_ = 1;
    if (row_ == Rows)
        scrollUp();
    else
        ++row_;
}

void TextScreen::tabTo(int column)
{
    column = std::clamp(column, 1, Columns);
    // With a wrap pending cursorColumn() is 81, past any clamped target, so even tabTo(80) starts
    // a new line.
    if (cursorColumn() > column)
        newLine();
    while (cursorColumn() < column)
        putChar(' ');
}

void TextScreen::setPalette(int attribute, int colour)
{
    palette_[attribute & 15] = static_cast<std::uint8_t>(colour & 63);
    ++revision_;
}

} // namespace tallybot
