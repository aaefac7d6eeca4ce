#pragma once
// What the page shows of the text screen.  The page paints the 80x25 cells
// on a canvas with the PC's glyphs; at each frame it is handed the cells as
// they now are, the list of those that changed since the last frame, the
// palette and the cursor, so that it paints only what changed.  A frame in
// which nothing was written costs nothing.
#include <array>
#include <cstdint>
#include <vector>

#include "pc/TextScreen.h"

namespace tallybot {

class PageScreen {
public:
    // Hands the page what changed; cursorVisible shows the text cursor at the
    // screen's cursor position.
    void present(const TextScreen& screen, bool cursorVisible);

private:
    std::array<ScreenCell, TextScreen::Rows * TextScreen::Columns> shown_{};
    std::array<std::uint8_t, 16> palette_{};
    std::vector<std::uint16_t> changed_;
    const TextScreen* screen_ = nullptr; // the screen of the last frame
    std::uint64_t revision_ = 0;         // and its revision then
    int cursorRow_ = 0;                  // 0: no cursor shown
    int cursorColumn_ = 0;
    bool known_ = false;
};

} // namespace tallybot
