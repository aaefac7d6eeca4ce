#include "hosts/web/PageScreen.h"

#include <algorithm>
#include <cstddef>

#include "hosts/web/PageBridge.h"

namespace tallybot {

// The page reads the cells as pairs of bytes: the character, then the attribute.
static_assert(sizeof(ScreenCell) == 2 && offsetof(ScreenCell, ch) == 0 && offsetof(ScreenCell, attr) == 1);

void PageScreen::present(const TextScreen& screen, bool cursorVisible)
{
    // The cursor waits past column 80 after a character lands there; it
    // shows on the last column.
    const int row = cursorVisible ? screen.cursorRow() : 0;
    const int column = cursorVisible ? std::min(screen.cursorColumn(), TextScreen::Columns) : 0;
    const bool written = !known_ || &screen != screen_ || screen.revision() != revision_;
    if (!written && row == cursorRow_ && column == cursorColumn_)
        return;

    changed_.clear();
    bool paletteChanged = false;
    if (written) {
        for (int r = 1; r <= TextScreen::Rows; ++r) {
            for (int c = 1; c <= TextScreen::Columns; ++c) {
                const auto i = static_cast<std::size_t>((r - 1) * TextScreen::Columns + (c - 1));
                const ScreenCell& cell = screen.cell(r, c);
                if (!known_ || cell != shown_[i]) {
                    shown_[i] = cell;
                    changed_.push_back(static_cast<std::uint16_t>(i));
                }
            }
        }
        paletteChanged = !known_ || screen.paletteValues() != palette_;
        palette_ = screen.paletteValues();
    }
    screen_ = &screen;
    revision_ = screen.revision();
    cursorRow_ = row;
    cursorColumn_ = column;
    known_ = true;
    page::showScreen(&shown_[0].ch, changed_.data(), changed_.size(), palette_.data(), paletteChanged, row, column);
}

} // namespace tallybot
