/*
 * Paints the whole playing screen in two passes, for a fresh start or after a lost life. drawFrame
 * clears everything and puts up the status rows, the column letters and the row numbers; drawBoard
 * then fills in the cells from their codes and lays the monsters on top. drawBoard blanks nothing
 * itself, so it relies on the frame having been drawn first. The player's block is left to
 * visitPlayerCell.
 */
#include "game/board/Drawing.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/NumberFormat.h"
#include "game/board/Geometry.h"
#include "game/monsters/Appearance.h"
#include "pc/Cp437.h"

namespace tallybot {

namespace {

// Shown once per game on row 2, columns 20 to 57, until the first key.
constexpr const char* NoticeLine = "Move with the arrow keys; eat the 10s.";
constexpr int NoticeColumn = 20;

// Each letter stands over the third of its cell's four columns: A in column 7, above columns 5 to
// 8.
constexpr const char* ColumnHeader =
    "      A   B   C   D   E   F   G   H   I   J   K   L   M   N   O   P   Q   R   S ";

// The picture of a cell code and its foreground; an empty text draws nothing.
struct CellPicture {
    // Four characters, the full width of a cell, or empty.
    std::string text;
    int foreground = 15;
};

CellPicture pictureOf(std::int16_t code, bool monochrome)
{
    if (code == CellCode::Wall)
        return {std::string(4, static_cast<char>(glyph::MediumShade)), monochrome ? 7 : 1};
    if (code == CellCode::PenGate)
        return {std::string(4, static_cast<char>(glyph::LightShade)), 3};
    // Must come before the 1 to 99 test, which 50 would also pass. 31 is 15 plus the 16 that makes
    // a colour blink.
    if (code == CellCode::Pellet)
        return {formatField("### ", code), 31};
    if (code >= 1 && code <= 99)
        return {formatField("### ", code), 7};
    if (code >= 100 && code <= 999)
        return {formatField("### ", code), 4};
    // Four digits leave no room for the blank; a bonus figure gets here from level 10, worth 1000.
    if (code >= 1000)
        return {formatField("####", code), 4};
    // Empty cells, the border, tunnel mouths and the inside of the pen have no picture.
    return {};
}

} // namespace

void drawFrame(GameState& g, Console& con)
{
    con.setColour(15, 0);
    con.clearScreen();

    con.setColour(0, 7);
    con.moveCursor(1, 1);
    con.printText(std::string(78, ' ') + "C ");
    con.moveCursor(2, 1);
    con.printText(std::string(78, ' '));

    // 0 means not shown yet, 1 on the screen, 2 erased by a key in runTick; a later frame finds 1
    // or 2 and leaves the row blank.
    if (g.noticeState == 0) {
        con.moveCursor(2, NoticeColumn);
        con.printText(NoticeLine);
        g.noticeState = 1;
    }

    con.setColour(15, 0);
    con.moveCursor(2, 79);
    con.printText(formatField("0#", g.lives));

    con.moveCursor(3, 1);
    con.printText("   Score: ");
    con.printText(formatNumber(g.score));
    con.tabTo(44);
    con.printText("Hi Score: ");
    con.printText(formatNumber(g.allTime.entries[0].score));

    con.setColour(0, 7);
    con.moveCursor(4, 1);
    con.printText(ColumnHeader);
    // The rows' numbers, formatted once: they never change.
    static const std::vector<std::string> rowLabels = [] {
        std::vector<std::string> labels;
        for (int y = FirstDrawnY; y <= LastDrawnY; ++y)
            labels.push_back(formatField(" ## ", y));
        return labels;
    }();
    for (int y = FirstDrawnY; y <= LastDrawnY; ++y) {
        // x = 0 is never drawn as a cell, so its columns 1 to 4 are free for the row number.
        const ScreenPos pos = cellToScreen(0, y);
        con.moveCursor(pos.row, pos.column);
        con.printText(rowLabels[static_cast<std::size_t>(y - FirstDrawnY)]);
    }

    con.setColour(15, 0);
    // Monster n stays in the pen while ticks is at most n cubed, 27 for monster 3, so a new frame
    // holds them all back again.
    g.ticks = 0;
}

void drawBoard(GameState& g, Console& con)
{
    con.setColour(15, 0);
    // Most cells hold one of a few codes (walls and dots in turn): each
    // code's picture is made once for the board.
    std::vector<std::pair<std::int16_t, CellPicture>> pictures;
    for (int y = FirstDrawnY; y <= LastDrawnY; ++y) {
        for (int x = FirstDrawnX; x <= LastDrawnX; ++x) {
            const std::int16_t code = g.board.at(x, y);
            if (code == CellCode::Empty)
                continue;
            auto known = std::find_if(pictures.begin(), pictures.end(),
                                      [code](const auto& p) { return p.first == code; });
            if (known == pictures.end()) {
                pictures.emplace_back(code, pictureOf(code, g.monochrome));
                // Looked up anew because emplace_back may move the vector's storage and leave the
                // old iterator invalid.
                known = pictures.end() - 1;
            }
            const CellPicture& picture = known->second;
            if (picture.text.empty())
                continue;
            const ScreenPos pos = cellToScreen(x, y);
            con.moveCursor(pos.row, pos.column);
            con.setForeground(picture.foreground);
            con.printText(picture.text);
            con.setForeground(15);
        }
    }
    con.setColour(15, 0);
    // Last, because a monster may stand on a cell whose dot or pellet was just printed.
    redrawMonsters(g, con);
}

} // namespace tallybot
