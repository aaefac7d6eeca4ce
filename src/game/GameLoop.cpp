/*
 * Plays games one after another: runGame prepares the console and score table once, then each pass
 * starts a game and ticks it until g.newGameRequested is set. startNewGame clears that flag before
 * the intro and reads it after the first visit, so a request made in between skips the ticks and
 * the next pass starts afresh. playTick also counts power mode down and calls endPowerMode when it
 * runs out.
 */
#include "game/GameLoop.h"

#include "game/Invariants.h"
#include "game/Level.h"
#include "game/PlayerCell.h"
#include "game/Tick.h"
#include "game/TitleIntro.h"
#include "game/board/Drawing.h"
#include "game/monsters/Appearance.h"
#include "game/scores/ScoreFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallybot {

namespace {

constexpr double TickSeconds = 0.15;

// Ticks until a new game is requested.
void playTicks(GameState& g, Console& con, Speaker& spk)
{
#ifdef TALLYBOT_CHECKS
    InvariantChecker checker;
#endif
    while (playTick(g, con, spk)) {
#ifdef TALLYBOT_CHECKS
        if (const std::string broken = checker.check(g); !broken.empty()) {
            std::fprintf(stderr, "tallybot: invariant broken after a tick: %s\n", broken.c_str());
            std::abort();
        }
#endif
    }
}

} // namespace

void runGame(GameState& g, Console& con, Speaker& spk)
{
    con.setTextMode();
    con.randomize();
    loadScoreFile(g, con);
    showTitle(con);
    for (;;) {
        if (startNewGame(g, con, spk))
            playTicks(g, con, spk);
    }
}

bool startNewGame(GameState& g, Console& con, Speaker& spk, Intro intro)
{
    con.setColour(15, 0);
    con.clearScreen();
    g.monsterColours = NormalMonsterColours;
    g.newGameRequested = false;
    playIntro(g, con, spk, intro);
    setUpNewGame(g, con, spk);
    return !g.newGameRequested;
}

void setUpNewGame(GameState& g, Console& con, Speaker& spk)
{
    putPlayerOnStartCell(g, LastKeyCell::AlsoStart);
    g.noticeState = 0;
    g.level = 0;
    g.lives = 3;
    g.score = 0;
    startLevel(g, con);
    drawFrame(g, con);
    drawBoard(g, con);
    visitPlayerCell(g, con, spk);
}

bool playTick(GameState& g, Console& con, Speaker& spk)
{
    // Taken before the tick, so the tick's own work counts: 0.05 s of work leaves a wait of 0.10
    // s.
    const double deadline = con.clockSeconds() + TickSeconds;
    runTick(g, con, spk);
    if (g.newGameRequested)
        return false;
    g.ticks = static_cast<std::int16_t>(g.ticks + 1);
    // A power of 1 drops to 0 and ends the mode in this tick; at 0 the block is skipped, so the
    // mode ends just once.
    if (g.power > 0) {
        g.power = static_cast<std::int16_t>(g.power - 1);
        if (g.power == 0)
            endPowerMode(g, con);
    }
    con.waitUntilClockPasses(deadline);
    return true;
}

void endPowerMode(GameState& g, Console& con)
{
    con.setColour(15, 0);
    g.monsterColours = NormalMonsterColours;
    g.blink = 0;
    for (int n = 1; n <= 4; ++n) {
        Monster& m = g.monsters[n];
        // An eaten monster has x at -1. Its home cell is marked occupied along with the move,
        // before the redraw; the others stay where they are.
        if (m.x < 1) {
            m.x = m.homeX;
            m.y = m.homeY;
            g.occupancy.at(m.homeX, m.homeY) = static_cast<std::int16_t>(n);
        }
    }
    redrawMonsters(g, con);
    g.ticks = 0;
}

} // namespace tallybot
