#pragma once
// The maze and what lies in it: cell codes on a 21 x 22 grid, the part of it
// that is drawn, and the grid that records which monster stands on a cell.
#include <array>
#include <cstdint>

namespace tallybot {

namespace CellCode {
constexpr std::int16_t Border = -1;
constexpr std::int16_t Wall = -999;
constexpr std::int16_t Dot = 10;
constexpr std::int16_t Pellet = 50;
constexpr std::int16_t Empty = 0;
constexpr std::int16_t PenGate = -2;
constexpr std::int16_t TunnelMouth = -3;
constexpr std::int16_t PenInterior = -4;
} // namespace CellCode

constexpr int BoardWidth = 21;  // x = 0 to 20
constexpr int BoardHeight = 22; // y = 0 to 21

// Whether (x, y) is a cell of the grid.
constexpr bool onGrid(int x, int y) { return x >= 0 && x < BoardWidth && y >= 0 && y < BoardHeight; }

// The part of the grid that has a place on the screen: x 1 to 19 under the
// column letters A to S, y 1 to 20 beside the row numbers.  The ring of
// border and tunnel cells around it is never drawn.
constexpr int FirstDrawnX = 1, LastDrawnX = BoardWidth - 2;
constexpr int FirstDrawnY = 1, LastDrawnY = BoardHeight - 2;
constexpr bool onDrawnBoard(int x, int y)
{
    return x >= FirstDrawnX && x <= LastDrawnX && y >= FirstDrawnY && y <= LastDrawnY;
}

// A grid of signed 16-bit values addressed (x, y).
struct Grid {
    std::array<std::array<std::int16_t, BoardWidth>, BoardHeight> cells{};
    std::int16_t& at(int x, int y) { return cells[y][x]; }
    std::int16_t at(int x, int y) const { return cells[y][x]; }
    bool operator==(const Grid&) const = default;
};

struct Board : Grid {};
struct OccupancyGrid : Grid {};

struct Cell {
    int x = 0;
    int y = 0;
    bool operator==(const Cell&) const = default;
};

extern const std::int16_t mazeLayout[BoardHeight][BoardWidth];

constexpr Cell playerStartCell{10, 16};
constexpr Cell bonusCell{10, 12};
// Index 1 to 4 is the home of that monster; index 0 is unused.
constexpr std::array<Cell, 5> monsterHomes{{{0, 0}, {8, 10}, {9, 10}, {11, 10}, {12, 10}}};

// Loads the maze into the board, clears the occupancy grid and returns the
// number of 10-point dots.
int loadMaze(Board& board, OccupancyGrid& occupancy);

} // namespace tallybot
