/*
 * Holds the maze as a constant table and copies it into the live board for each level. Play
 * changes only the copy, so every load starts from the full maze. The number of dots returned
 * becomes dotsLeft, which eating counts down to the end of the level.
 */
#include "game/board/Board.h"

namespace tallybot {

namespace {
// One-letter names keep the table's rows aligned like the maze itself. Negative codes are closed
// to the player, except that a tunnel mouth moves him to the other side.
constexpr std::int16_t B = CellCode::Border;
constexpr std::int16_t W = CellCode::Wall;
constexpr std::int16_t D = CellCode::Dot;
constexpr std::int16_t P = CellCode::Pellet;
constexpr std::int16_t E = CellCode::Empty;
constexpr std::int16_t G = CellCode::PenGate;
constexpr std::int16_t T = CellCode::TunnelMouth;
constexpr std::int16_t I = CellCode::PenInterior;
} // namespace

// clang-format off
const std::int16_t mazeLayout[BoardHeight][BoardWidth] = {
    {B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B},
    {B,D,D,D,D,D,D,D,D,D,W,D,D,D,D,D,D,D,D,D,B},
    {B,P,W,W,W,D,W,W,W,D,W,D,W,W,W,D,W,W,W,P,B},
    {B,D,W,W,W,D,W,W,W,D,W,D,W,W,W,D,W,W,W,D,B},
    {B,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,B},
    {B,D,W,W,W,D,W,W,D,W,W,W,D,W,W,D,W,W,W,D,B},
    {B,D,D,D,D,D,W,W,D,D,W,D,D,W,W,D,D,D,D,D,B},
    {B,W,W,W,W,D,W,W,W,D,W,D,W,W,W,D,W,W,W,W,B},
    {B,W,W,W,W,E,E,E,E,E,E,E,E,E,E,E,W,W,W,W,B},
    {B,W,W,W,W,E,W,W,G,G,G,G,G,W,W,E,W,W,W,W,B},
    {T,E,E,E,E,E,W,I,I,I,I,I,I,I,W,E,E,E,E,E,T},
    {B,W,W,W,W,E,W,W,W,W,W,W,W,W,W,E,W,W,W,W,B},
    {B,W,W,W,W,E,E,E,E,E,E,E,E,E,E,E,W,W,W,W,B},
    {B,W,W,W,W,D,W,D,W,W,W,W,W,D,W,D,W,W,W,W,B},
    {B,D,D,D,D,D,D,D,D,D,W,D,D,D,D,D,D,D,D,D,B},
    {B,P,W,W,W,D,W,W,W,D,W,D,W,W,W,D,W,W,W,P,B},
    {B,D,D,D,W,D,D,D,D,D,E,D,D,D,D,D,W,D,D,D,B},
    {B,W,W,D,W,D,W,D,W,W,W,W,W,D,W,D,W,D,W,W,B},
    {B,D,D,D,D,D,W,D,D,D,W,D,D,D,W,D,D,D,D,D,B},
    {B,D,W,W,W,W,W,W,W,D,W,D,W,W,W,W,W,W,W,D,B},
    {B,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,D,B},
    {B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B,B},
};
// clang-format on

int loadMaze(Board& board, OccupancyGrid& occupancy)
{
    // Pellets are not counted, so a level can end with pellets still on the board.
    int dots = 0;
    for (int y = 0; y < BoardHeight; ++y) {
        for (int x = 0; x < BoardWidth; ++x) {
            // The table is indexed row first, while at() takes x first.
            board.at(x, y) = mazeLayout[y][x];
            // Clearing this grid too drops the monsters recorded in the level before.
            occupancy.at(x, y) = 0;
            if (mazeLayout[y][x] == CellCode::Dot)
                ++dots;
        }
    }
    return dots;
}

} // namespace tallybot
