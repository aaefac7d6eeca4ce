#include "game/monsters/Appearance.h"

#include "game/NumberFormat.h"
#include "game/board/Geometry.h"
#include "pc/Cp437.h"

namespace tallybot {

namespace {

// Background of monster n: its character of monsterColours (of
// NormalMonsterColours where monsterColours is too short), modulo 8.
int monsterBackground(const GameState& g, int n)
{
    const auto index = static_cast<std::size_t>(n - 1);
    const char digit = index < g.monsterColours.size() ? g.monsterColours[index] : NormalMonsterColours[index];
    // The character code of '0' is 48, a multiple of 8, so the digits '0' to '7' give their own
    // value.
    return static_cast<unsigned char>(digit) % 8;
}

} // namespace

void drawMonster(const GameState& g, Console& con, int n)
{
    if (n < 1 || n > 4)
        return;
    const Monster& m = g.monsters[n];
    if (!onDrawnBoard(m.x, m.y))
        return;
    const int foreground = (g.power == 0 ? 15 : 13) + g.blink;
    con.setColour(foreground, monsterBackground(g, n));
    const ScreenPos at = cellToScreen(m.x, m.y);
    con.moveCursor(at.row, at.column);
    // The label " -n " of each monster, formatted once: it never changes.
    static const std::string labels[] = {formatField(" ## ", -1), formatField(" ## ", -2), formatField(" ## ", -3),
                                         formatField(" ## ", -4)};
    static const std::string frightened = " xx ";
    con.printText(g.power != 0 ? frightened : labels[n - 1]);
}

void redrawMonsters(const GameState& g, Console& con)
{
    // In number order, so the highest of several on one cell is the one seen.
    for (int n = 1; n <= 4; ++n) {
        if (g.monsters[n].x > 0) {
            drawMonster(g, con, n);
            con.setColour(15, 0);
        }
    }
}

void drawVacatedCell(const GameState& g, Console& con, int x, int y)
{
    if (!onDrawnBoard(x, y))
        return;
    const int code = g.board.at(x, y);
    const ScreenPos at = cellToScreen(x, y);
    con.moveCursor(at.row, at.column);
    // These colours must agree with pictureOf in the board drawing, or a cell would change its
    // look once a monster had crossed it.
    con.setColour(code == CellCode::Pellet ? 31 : code > 99 ? 4 : 7, 0);
    if (code == CellCode::PenGate) {
        con.setForeground(3);
        con.printText(std::string(4, static_cast<char>(glyph::LightShade)));
        con.setForeground(15);
    } else if (code > 999) {
        con.printText(formatField("####", code));
    } else if (code > 0) {
        con.printText(formatField("### ", code));
    } else {
        con.printText("    ");
    }
}

} // namespace tallybot
