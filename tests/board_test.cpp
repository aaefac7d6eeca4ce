/*
 * Checks the maze as loaded into a Board and as the constant table mazeLayout, along with the two
 * bounds tests, onGrid and onDrawnBoard. The first test reads cells back after loadMaze; the
 * others need no loading and share no state.
 */
#include <gtest/gtest.h>

#include <map>

#include "game/board/Board.h"

using namespace tallybot;

TEST(Maze, LoadsTheLayoutWithItsCountsAndFixedCells)
{
    Board board;
    OccupancyGrid occupancy;
    // A leftover mark, so that the comparison with a fresh grid shows that loading clears the
    // occupancy.
    occupancy.at(3, 3) = 2;
    // The result equals the number of dots; the four pellets are not in it.
    EXPECT_EQ(loadMaze(board, occupancy), 158);
    EXPECT_EQ(occupancy, OccupancyGrid{});

    std::map<int, int> counts;
    for (int y = 0; y < BoardHeight; ++y)
        for (int x = 0; x < BoardWidth; ++x)
            ++counts[board.at(x, y)];
    // The eight counts add up to 462, which is 21 columns times 22 rows, so no cell holds another
    // code. The border's 80 are the 82 cells of the outer ring less the two tunnel mouths.
    EXPECT_EQ(counts[CellCode::Wall], 169);
    EXPECT_EQ(counts[CellCode::Dot], 158);
    EXPECT_EQ(counts[CellCode::Border], 80);
    EXPECT_EQ(counts[CellCode::Empty], 37);
    EXPECT_EQ(counts[CellCode::PenInterior], 7);
    EXPECT_EQ(counts[CellCode::PenGate], 5);
    EXPECT_EQ(counts[CellCode::Pellet], 4);
    EXPECT_EQ(counts[CellCode::TunnelMouth], 2);

    EXPECT_EQ(board.at(playerStartCell.x, playerStartCell.y), CellCode::Empty);
    EXPECT_EQ(board.at(bonusCell.x, bonusCell.y), CellCode::Empty);
    EXPECT_EQ(board.at(0, 10), CellCode::TunnelMouth);
    EXPECT_EQ(board.at(20, 10), CellCode::TunnelMouth);
    for (const Cell pellet : {Cell{1, 2}, Cell{19, 2}, Cell{1, 15}, Cell{19, 15}})
        EXPECT_EQ(board.at(pellet.x, pellet.y), CellCode::Pellet);
    // Homes are read from index 1. Straight up from each lie a gate cell and then an empty one, so
    // the way out is open.
    for (int n = 1; n <= 4; ++n) {
        const Cell home = monsterHomes[n];
        EXPECT_EQ(board.at(home.x, home.y), CellCode::PenInterior);
        EXPECT_EQ(board.at(home.x, home.y - 1), CellCode::PenGate);
        EXPECT_EQ(board.at(home.x, home.y - 2), CellCode::Empty);
    }
}

TEST(Maze, IsMirrorSymmetricWithAClosedFrame)
{
    for (int y = 0; y < BoardHeight; ++y) {
        for (int x = 0; x < BoardWidth; ++x) {
            // Column 3 is compared with 17, and the middle column 10 with itself.
            EXPECT_EQ(mazeLayout[y][x], mazeLayout[y][20 - x]) << x << "," << y;
            const bool frame = x == 0 || x == 20 || y == 0 || y == 21;
            const bool mouth = y == 10 && (x == 0 || x == 20);
            if (frame && !mouth) {
                EXPECT_EQ(mazeLayout[y][x], CellCode::Border) << x << "," << y;
            }
        }
    }
}

TEST(Maze, TheGridAndItsDrawnPartEndWhereTheScreenSaysTheyDo)
{
    for (const Cell c : {Cell{0, 0}, Cell{20, 0}, Cell{0, 21}, Cell{20, 21}, Cell{0, 10}})
        EXPECT_TRUE(onGrid(c.x, c.y)) << c.x << "," << c.y;
    for (const Cell c : {Cell{-1, 0}, Cell{21, 0}, Cell{0, -1}, Cell{0, 22}})
        EXPECT_FALSE(onGrid(c.x, c.y)) << c.x << "," << c.y;
    // Columns A to S and rows 1 to 20 are drawn; the ring around them is not.
    for (const Cell c : {Cell{1, 1}, Cell{19, 1}, Cell{1, 20}, Cell{19, 20}})
        EXPECT_TRUE(onDrawnBoard(c.x, c.y)) << c.x << "," << c.y;
    // The tunnel mouths are on the grid yet not drawn, so the two tests differ there.
    for (const Cell c : {Cell{0, 10}, Cell{20, 10}, Cell{1, 0}, Cell{1, 21}, Cell{-1, 5}})
        EXPECT_FALSE(onDrawnBoard(c.x, c.y)) << c.x << "," << c.y;
}
