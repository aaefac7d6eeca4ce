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

std::size_t writeCellAddress(int x, int y, int blanks, char* out)
{
    out[0] = x >= 1 && x <= 26 ? static_cast<char>('A' + x - 1) : '?';
    auto [end, error] = std::to_chars(out + 1, out + 12, y);
    (void)error; // an int always fits
    for (int i = 0; i < blanks && i < 4; ++i)
        *end++ = ' ';
    return static_cast<std::size_t>(end - out);
}

std::string cellAddress(int x, int y)
{
    // The letter and the row's number, written in place: one string made.
    char text[16];
    return std::string(text, writeCellAddress(x, y, 0, text));
}

int centredColumn(int length) { return (81 - length) / 2; }

} // namespace tallybot
