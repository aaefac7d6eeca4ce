#include "game/monsters/Encounters.h"

#include "game/NumberFormat.h"
#include "game/PlayerCell.h"
#include "game/board/Drawing.h"
#include "game/board/Geometry.h"
#include "game/monsters/Rules.h"
#include "game/scores/EndOfGame.h"
#include "pc/Cp437.h"

namespace tallybot {

namespace {

void moveToPlayerCell(const GameState& g, Console& con)
{
    const ScreenPos at = cellToScreen(g.playerX, g.playerY);
    con.moveCursor(at.row, at.column);
}

// The player and every monster back on their start cells for another try
// at the same level.
void restartPositions(GameState& g, Console& con)
{
    putPlayerOnStartCell(g, LastKeyCell::Kept);
    g.axis = 0;
    for (int n = 1; n <= 4; ++n) {
        Monster& m = g.monsters[n];
        if (onGrid(m.x, m.y)) // an eaten monster stands on no cell
            g.occupancy.at(m.x, m.y) = 0;
        m.x = m.homeX;
        m.y = m.homeY;
        g.occupancy.at(m.x, m.y) = static_cast<std::int16_t>(n);
    }
    g.board.at(bonusCell.x, bonusCell.y) = CellCode::Empty;
    drawFrame(g, con);
    drawBoard(g, con);
}

} // namespace

void resolveEncounter(GameState& g, Console& con, Speaker& spk)
{
    if (!onGrid(g.playerX, g.playerY))
        return;
    const int first = g.occupancy.at(g.playerX, g.playerY);
    if (g.power < 1)
        loseLife(g, con, spk);
    else
        eatMonsters(g, con, spk, first);
}

void loseLife(GameState& g, Console& con, Speaker& spk)
{
    con.setColour(0, 7);
    con.moveCursor(2, 1);
    con.printText("It got you!" + std::string(67, ' '));
    con.setColour(15, 0);
    con.moveCursor(2, 79);
    con.printText(formatField("0#", g.lives - 1));

    spk.playMusic("mf"); // every sound from here on holds the game until it ends
    spk.tone(120, 10);

    con.setColour(14, 0);
    moveToPlayerCell(g, con);
    con.printText(std::string(4, static_cast<char>(glyph::FullBlock)));
    con.waitSeconds(1);

    const std::string& frames = deathSequence();
    for (int i = 0; i < DeathFrames; ++i) {
        moveToPlayerCell(g, con);
        con.printText(frames.substr(static_cast<std::size_t>(4 * i), 4));
        spk.tone(1024 - 64 * i, 2);
    }

    con.setColour(15, 0);
    con.waitSeconds(1.5);

    g.lives = static_cast<std::int16_t>(g.lives - 1);
    if (g.lives == 0) {
        gameOver(g, con, spk);
        return;
    }
    restartPositions(g, con);
}

void eatMonsters(GameState& g, Console& con, Speaker& spk, int first)
{
    int e = first;
    while (e >= 1 && e <= 4 && onGrid(g.monsters[e].x, g.monsters[e].y)) {
        Monster& m = g.monsters[e];
        g.monsterValue = static_cast<std::int16_t>(g.monsterValue * 2);
        con.setColour(0, 7);
        con.moveCursor(2, 1);
        con.printText(formatNumber(g.monsterValue));

        addToScore(g, con, spk, g.monsterValue); // an extra life shows still black on white

        leaveCell(g, e);
        m.x = -1;
        m.y = -1;

        spk.tone(220, 2);
        spk.tone(440, 4);

        // Every further monster on the player's cell, the lowest number first.
        e = 0;
        for (int i = 1; i <= 4 && e == 0; ++i) {
            if (g.monsters[i].x == g.playerX && g.monsters[i].y == g.playerY)
                e = i;
        }
    }
    // The fourth monster of this power period: power mode ends with this tick.
    if (g.monsterValue == 1600)
        g.power = 1;
}

} // namespace tallybot
