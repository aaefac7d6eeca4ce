/*
 * Converts board cells to screen positions and to addresses in letters and digits, and centres
 * lines of text.
 */
#include "game/board/Geometry.h"

namespace tallybot {

// The start cell (10, 16) begins at row 20, column 41.
ScreenPos cellToScreen(int x, int y) { return {y + 4, 4 * x + 1}; }

std::string columnLetter(int x)
{
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (x < 1 || x > static_cast<int>(letters.size()))
        return "?";
    return std::string(1, letters[x - 1]);
}

std::string cellAddress(int x, int y) { return columnLetter(x) + std::to_string(y); }

int centredColumn(int length) { return (81 - length) / 2; }

} // namespace tallybot
