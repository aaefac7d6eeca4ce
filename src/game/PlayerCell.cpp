/*
 * Plays out one visit of the player to a cell, in an order its steps depend on. The cell left
 * behind is blanked, a monster under the player is dealt with, power mode starts and the monsters
 * are repainted; after that the cell's code is paid out and emptied. That code is both what lies
 * on the cell and its worth in points, so the bonus figure posted by the clock is eaten the same
 * way as a dot.
 */
#include "game/PlayerCell.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "game/Level.h"
#include "game/NumberFormat.h"
#include "game/board/Geometry.h"
#include "game/monsters/Appearance.h"
#include "game/monsters/Encounters.h"
#include "pc/Cp437.h"

namespace tallybot {

namespace {

constexpr double ExtraLifeScore = 10000;
constexpr const char* ExtraLifeTune = "l32o3c>c<c>c<";

void printAt(Console& con, ScreenPos pos, std::string_view text)
{
    con.moveCursor(pos.row, pos.column);
    con.printText(text);
}

// Power mode from a pellet: the full length after an intermission, else
// shorter with every level and none at all once the formula reaches 0.
void startPowerMode(GameState& g, Speaker& spk)
{
    // Level 1 gives 62, level 31 gives 2 and level 32 gives 0.
    const int power = g.fullPower ? 64 : 64 - 2 * g.level;
    if (power > 0) {
        g.power = static_cast<std::int16_t>(power);
        // eatMonsters doubles this before it pays, so one power period brings 200, 400, 800 and
        // 1600.
        g.monsterValue = 100;
        spk.tone(400, 8);
    } else {
        g.power = 0;
    }
}

// Blue while plenty of power is left; in the last 16 ticks a colour display
// alternates blue and white every two ticks, a monochrome one blinks white.
void chooseMonsterLook(GameState& g)
{
    // On a colour display 15 and 14 have this bit set and show blue; 13 and 12 show white.
    if (g.power > 16 || (!g.monochrome && (g.power & 2) != 0)) {
        g.monsterColours = "1111";
        g.blink = 0;
    } else {
        g.monsterColours = "7777";
        if (g.monochrome)
            g.blink = 16;
    }
}

void eatCell(GameState& g, Console& con, Speaker& spk)
{
    const std::int16_t code = g.board.at(g.playerX, g.playerY);
    if (code > 99)
        spk.tone(500, 3);
    else
        spk.tone(37, 1);

    // An extra life shows in the colours in effect: an eaten monster's value
    // may have left 0 on 7.
    addToScore(g, con, spk, code);
    // Pellets and the bonus figure score too, but do not count towards clearing the level.
    if (code == CellCode::Dot)
        g.dotsLeft = static_cast<std::int16_t>(g.dotsLeft - 1);
    g.board.at(g.playerX, g.playerY) = CellCode::Empty;
}

} // namespace

void addToScore(GameState& g, Console& con, Speaker& spk, double points)
{
    // 9990 plus 10 passes both tests; from 10000 on the first one fails, so more points bring no
    // second extra life.
    if (g.score < ExtraLifeScore && g.score + points >= ExtraLifeScore) {
        g.lives = static_cast<std::int16_t>(g.lives + 1);
        spk.playMusic(ExtraLifeTune);
        printAt(con, {2, 79}, formatField("0#", g.lives));
    }
    g.score += points;
}

void updateBonusFigure(GameState& g, Console& con)
{
    // The division drops the remainder: 29.5 seconds round to 30 and give 3, and so does 39.
    const long tens = roundHalfAway(con.clockSeconds() - g.levelStartTime) / 10;
    const ScreenPos pos = cellToScreen(bonusCell.x, bonusCell.y);
    // eatCell leaves bonusPosted set, so a figure eaten at 35 seconds is not posted again at 36.
    if ((tens == 3 || tens == 9) && !g.bonusPosted) {
        g.bonusPosted = true;
        const int value = std::min(100 * static_cast<int>(g.level), 9999);
        g.board.at(bonusCell.x, bonusCell.y) = static_cast<std::int16_t>(value);
        con.setColour(4, 0);
        printAt(con, pos, formatField("####", value));
        con.setColour(15, 0);
    } else if ((tens == 6 || tens == 12) && g.bonusPosted) {
        g.bonusPosted = false;
        g.board.at(bonusCell.x, bonusCell.y) = CellCode::Empty;
        printAt(con, pos, "    ");
    }
}

void visitPlayerCell(GameState& g, Console& con, Speaker& spk)
{
    con.setColour(15, 0);
    // Blanked before anything is drawn: after a bump both cells are the same, and a monster now on
    // the old cell is repainted by redrawMonsters.
    printAt(con, cellToScreen(g.prevX, g.prevY), "    ");

    if (g.occupancy.at(g.playerX, g.playerY) != 0) {
        // After a lost life with lives left, the player is on the start cell, and the rest of the
        // visit works there.
        resolveEncounter(g, con, spk);
        if (g.newGameRequested)
            return;
    } else {
        con.setColour(14, 0);
        // The array has no terminating zero, so the view below is given its length.
        static constexpr char Block[] = {static_cast<char>(glyph::FullBlock), static_cast<char>(glyph::FullBlock),
                                         static_cast<char>(glyph::FullBlock), static_cast<char>(glyph::FullBlock)};
        printAt(con, cellToScreen(g.playerX, g.playerY), std::string_view(Block, sizeof Block));
        con.setColour(15, 0);
    }

    // Tested before eatCell empties the cell, and before redrawMonsters so that the monsters
    // change their look in this same visit.
    if (g.board.at(g.playerX, g.playerY) == CellCode::Pellet)
        startPowerMode(g, spk);
    if (g.power > 0)
        chooseMonsterLook(g);
    redrawMonsters(g, con);

    if (g.board.at(g.playerX, g.playerY) > 0)
        eatCell(g, con, spk);

    con.setColour(0, 7);
    char address[16];
    // The blank after the address wipes a leftover digit when J10 becomes J9.
    printAt(con, {1, 1}, std::string_view(address, writeCellAddress(g.playerX, g.playerY, 1, address)));
    printAt(con, {1, 80}, g.axis == 0 ? "-" : "!");

    con.setColour(15, 0);
    char score[402];
    printAt(con, {3, 11}, std::string_view(score, writeNumber(g.score, score)));

    // Checked last, when the final dot's points are already on the screen.
    if (g.dotsLeft == 0)
        clearLevel(g, con, spk);
}

void putPlayerOnStartCell(GameState& g, LastKeyCell lastKey)
{
    g.playerX = static_cast<std::int16_t>(playerStartCell.x);
    g.playerY = static_cast<std::int16_t>(playerStartCell.y);
    if (lastKey == LastKeyCell::AlsoStart) {
        g.prevX = g.playerX;
        g.prevY = g.playerY;
    }
}

} // namespace tallybot
