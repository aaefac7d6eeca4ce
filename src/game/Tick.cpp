#include "game/Tick.h"

#include <string>

#include "game/PlayerCell.h"
#include "game/monsters/Movement.h"
#include "pc/Keys.h"

namespace tallybot {

namespace {

// An extended key, or one of the keypad digits that steer.
bool isDirectionCandidate(const std::string& key)
{
    return key.size() == 2 || (key.size() == 1 && std::string("24568").find(key[0]) != std::string::npos);
}

// Sets axis and stepDir from the key's last code; false when it names no direction.
bool lookUpDirection(GameState& g, unsigned char code)
{
    switch (code) {
    case ScanCode::Left:
    case '4':
        g.axis = 0;
        g.stepDir = -1;
        return true;
    case ScanCode::Up:
    case '8':
        g.axis = 1;
        g.stepDir = -1;
        return true;
    case ScanCode::Right:
    case '6':
        g.axis = 0;
        g.stepDir = 1;
        return true;
    case ScanCode::Down:
    case '2':
    case '5':
        g.axis = 1;
        g.stepDir = 1;
        return true;
    default:
        return false;
    }
}

// The first key after the notice was shown blanks it, whatever the key.
void eraseNotice(GameState& g, Console& con)
{
    if (g.noticeState != 1)
        return;
    con.setColour(0, 15);
    con.moveCursor(2, 1);
    con.printText(std::string(70, ' '));
    con.setColour(15, 0);
    g.noticeState = 2;
}

} // namespace

void runTick(GameState& g, Console& con, Speaker& spk)
{
    for (;;) {
        updateBonusFigure(g, con);
        const std::string key = con.pollKey();
        con.flushKeys();
        if (key.empty())
            break;

        eraseNotice(g, con);
        g.prevX = g.playerX;
        g.prevY = g.playerY;
        g.stepDir = 0;
        bool handled = false;

        const bool space = key == " ";
        if (space) {
            g.axis = g.axis == 0 ? 1 : 0;
            visitPlayerCell(g, con, spk);
            if (g.newGameRequested)
                return;
            handled = true;
        }
        if (isDirectionCandidate(key))
            handled = lookUpDirection(g, static_cast<unsigned char>(key.back()));

        if (handled) {
            movePlayer(g, con, spk);
            if (g.newGameRequested)
                return;
        } else {
            spk.beep();
        }
        // A space starts the pass again with a fresh poll; the monsters step
        // once, after the pass that ends the loop.
        if (!space)
            break;
    }
    moveMonsters(g, con);
    visitPlayerCell(g, con, spk);
}

void movePlayer(GameState& g, Console& con, Speaker& spk)
{
    if (g.axis == 0)
        g.playerX = static_cast<std::int16_t>(g.playerX + g.stepDir);
    else
        g.playerY = static_cast<std::int16_t>(g.playerY + g.stepDir);

    if (g.board.at(g.playerX, g.playerY) == CellCode::TunnelMouth)
        g.playerX = g.playerX == 0 ? 19 : 1;

    if (g.board.at(g.playerX, g.playerY) < 0) {
        spk.tone(40, 7);
        g.playerX = g.prevX;
        g.playerY = g.prevY;
    } else {
        visitPlayerCell(g, con, spk);
    }
}

} // namespace tallybot
