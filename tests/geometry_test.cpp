#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/NumberFormat.h"
#include "game/board/Geometry.h"

using namespace tallybot;

TEST(Geometry, CellsMapToTheirFourScreenColumns)
{
    struct Case {
        int x, y;
        ScreenPos pos;
        std::string address;
    };
    const std::vector<Case> cases{
        {1, 1, {5, 5}, "A1"},       // top-left cell of the board
        {19, 20, {24, 77}, "S20"},  // bottom-right, ending in column 80
        {10, 16, {20, 41}, "J16"},  // the player's start
        {10, 12, {16, 41}, "J12"},  // the bonus cell
        {5, 9, {13, 21}, "E9"},     // a one-digit row
        {0, 7, {11, 1}, "?7"},      // column 0 carries the row numbers and has no letter
        {26, 123, {127, 105}, "Z123"}, // past the board: the letter and the number as they come
        {27, -4, {0, 109}, "?-4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cellToScreen(c.x, c.y), c.pos) << c.x << "," << c.y;
        EXPECT_EQ(cellAddress(c.x, c.y), c.address) << c.x << "," << c.y;
    }
    // With the blank the top-left cell shows after it.
    char text[16];
    EXPECT_EQ(std::string(text, writeCellAddress(10, 16, 1, text)), "J16 ");
    EXPECT_EQ(std::string(text, writeCellAddress(27, -2147483647 - 1, 4, text)), "?-2147483648    ");
    EXPECT_EQ(columnLetter(1), "A");
    EXPECT_EQ(columnLetter(19), "S");
    EXPECT_EQ(columnLetter(26), "Z");
    EXPECT_EQ(columnLetter(27), "?");
}

TEST(Geometry, CentredColumnIs81LessTheLengthHalvedDown)
{
    const std::vector<std::pair<int, int>> cases{
        {25, 28}, {15, 33}, {23, 29}, {58, 11}, {35, 23}, {19, 31}, {52, 14}, {79, 1}, {1, 40},
    };
    for (const auto& [length, column] : cases) {
        EXPECT_EQ(centredColumn(length), column) << length;
        // An odd length leaves an odd number of blanks: the extra one goes right.
        if (length % 2 == 1) {
            const int left = column - 1;
            const int right = 80 - (left + length);
            EXPECT_TRUE(right == left || right == left + 1) << length;
        }
    }
}

TEST(Geometry, FieldsAndPlainNumbers)
{
    struct Case {
        std::string pattern;
        double value;
        std::string text;
    };
    const std::vector<Case> fields{
        {"####", 100, " 100"},
        {"####", 9999, "9999"},
        {"### ", 10, " 10 "},
        {"### ", 50, " 50 "},
        {"### ", 100, "100 "},
        {" ## ", 1, "  1 "},
        {" ## ", 20, " 20 "},
        {" ## ", -1, " -1 "},
        {" ## ", -4, " -4 "},
        {"0#", 3, "03"},   // the 0 is a literal, not zero filling
        {"0#", 0, "00"},   // zero prints as one 0 in the last position
        {"0#", 4, "04"},
        {"  ##.", 1, "   1."},
        {"  ##.", 10, "  10."},
        {"########", 0, "       0"},
        {"########", 1230, "    1230"},
        {"########", 1229.6, "    1230"}, // a double goes to the nearest whole number
        {"########", -0.4, "       0"},   // and never prints as "-0"
        {"####", -999, "-999"},           // the sign takes the position left of the digits
        {"####", 12345, "%12345"},        // too wide: in full, with % in front
        {"### ", 1000, "%1000 "},         // the literals still stand around it
        {"0#", 12, "0%12"},
        {" ## ", -10, " %-10 "},          // the sign needs a position too
    };
    for (const auto& c : fields)
        EXPECT_EQ(formatField(c.pattern, c.value), c.text) << '"' << c.pattern << "\" " << c.value;

    const std::vector<std::pair<double, std::string>> numbers{
        {0, " 0 "}, {200, " 200 "}, {1600, " 1600 "}, {-5, "-5 "}, {-0.2, " 0 "}, {1e12, " 1000000000000 "},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(formatNumber(value), text) << value;
}
