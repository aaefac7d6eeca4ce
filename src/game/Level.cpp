#include "game/Level.h"

#include <string>

#include "game/PlayerCell.h"
#include "game/board/Drawing.h"
#include "game/board/Geometry.h"

namespace tallybot {

namespace {

// The intermission tune's phrases, played A B A C, twice over.
constexpr const char* PhraseA = "gg ge24d24 gg b";
constexpr const char* PhraseB = "p12 gg ge24d24 gg ep12";
constexpr const char* PhraseC = ">c dc <bg b12.gp12";
// Background mode, normal articulation, octave 1, eighth-note triplets.
constexpr const char* IntermissionSetup = "mbmno1l12";

// An intermission follows level 2 and every fourth level.
bool intermissionDue(int clearedLevel) { return clearedLevel == 2 || clearedLevel % 4 == 0; }

void blankCell(Console& con, int x, int y)
{
    const ScreenPos pos = cellToScreen(x, y);
    con.moveCursor(pos.row, pos.column);
    con.printText("    ");
}

} // namespace

void startLevel(GameState& g, Console& con)
{
    g.level = static_cast<std::int16_t>(g.level + 1);
    g.speed = 0.25f * static_cast<float>(g.level) + 0.75f;
    if (g.speed > 3.0f)
        g.speed = 3.0f;
    g.dotsLeft = static_cast<std::int16_t>(loadMaze(g.board, g.occupancy));
    for (int n = 1; n <= 4; ++n) {
        Monster& m = g.monsters[n];
        m.homeX = static_cast<std::int16_t>(monsterHomes[n].x);
        m.homeY = static_cast<std::int16_t>(monsterHomes[n].y);
        m.x = m.homeX;
        m.y = m.homeY;
    }
    g.bonusPosted = false;
    g.levelStartTime = con.clockSeconds();
}

void clearLevel(GameState& g, Console& con, Speaker& spk)
{
    con.waitSeconds(0.75);

    // The cleared maze alone: monsters and player vanish (in the 15 on 0 the visit left).
    for (int n = 1; n <= 4; ++n) {
        const Monster& m = g.monsters[n];
        if (m.x > 0)
            blankCell(con, m.x, m.y);
    }
    blankCell(con, g.playerX, g.playerY);
    con.waitSeconds(0.75);

    // The walls are drawn in attribute 1: flash it five times, ending blue.
    if (g.paletteCapable) {
        for (int i = 1; i <= 10; ++i) {
            con.setPalette(1, i % 2 == 1 ? 63 : 1);
            con.waitSeconds(0.25);
        }
    } else {
        con.waitSeconds(1);
    }

    g.fullPower = false;
    if (intermissionDue(g.level))
        playIntermission(g, con, spk);

    drawFrame(g, con);
    putPlayerOnStartCell(g, LastKeyCell::AlsoStart);
    g.axis = 0;
    g.power = 0;
    g.monsterColours = NormalMonsterColours;
    g.blink = 0;

    startLevel(g, con);
    drawBoard(g, con);
    visitPlayerCell(g, con, spk);
}

void playIntermission(GameState& g, Console& con, Speaker& spk)
{
    con.clearScreen();
    spk.playMusic(IntermissionSetup);
    const std::string tune = std::string(PhraseA) + PhraseB + PhraseA + PhraseC;
    con.moveCursor(11, 40);
    spk.playMusic(tune + tune);
    g.fullPower = true;
}

} // namespace tallybot
