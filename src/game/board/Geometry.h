#pragma once
// Where things stand on the screen.
#include <cstddef>
#include <string>

namespace tallybot {

struct ScreenPos {
    int row = 1;
    int column = 1;
    bool operator==(const ScreenPos&) const = default;
};

// Cell (x, y) fills row y + 4, columns 4x + 1 to 4x + 4.  Asked at every
// cell drawn: worked out where it is asked.
constexpr ScreenPos cellToScreen(int x, int y) { return {y + 4, 4 * x + 1}; }
// "A" for column 1 up to "Z" for 26 (S is the board's last, T and U name the score tables).
std::string columnLetter(int x);
// The column letter followed by the row in digits: "J16".
std::string cellAddress(int x, int y);
// The same written into out (room for 16 bytes), with blank blanks after it;
// its length.  The top-left cell shows it with a blank, on every move.
std::size_t writeCellAddress(int x, int y, int blanks, char* out);
// The column at which a line of that length starts when centred on 80 columns.
int centredColumn(int length);

} // namespace tallybot
