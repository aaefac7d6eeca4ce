#include "game/board/Geometry.h"

#include <charconv>

namespace tallybot {

std::string columnLetter(int x)
{
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (x < 1 || x > static_cast<int>(letters.size()))
        return "?";
    return std::string(1, letters[x - 1]);
}

std::string cellAddress(int x, int y)
{
    // The letter and the row's number, written in place: one string made.
    char text[16];
    text[0] = x >= 1 && x <= 26 ? static_cast<char>('A' + x - 1) : '?';
    const auto [end, error] = std::to_chars(text + 1, text + sizeof text, y);
    (void)error; // an int always fits
    return std::string(text, end);
}

int centredColumn(int length) { return (81 - length) / 2; }

} // namespace tallybot
