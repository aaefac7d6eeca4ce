#pragma once
// A game on the test machine, set up and ticked through the game's own
// routines, with the sounds it makes and the dumps its script asks for.
#include <cstdio>
#include <string>
#include <vector>

#include "game/GameLoop.h"
#include "game/GameState.h"
#include "game/Invariants.h"
#include "game/Level.h"
#include "game/PlayerCell.h"
#include "game/Tick.h"
#include "game/TitleIntro.h"
#include "game/board/Drawing.h"
#include "pc/Console.h"
#include "pc/Speaker.h"
#include "support/HeadlessRun.h"
#include "support/TestMachine.h"

namespace tallybot::testing {

struct PlayBench : TestMachine {
    explicit PlayBench(const std::string& scriptText = "wait 100000\n",
                       DisplayKind display = DisplayKind::Palette)
        : TestMachine(scriptText, display, 1, Dumps::Kept)
    {
    }

    // A new game as the game starts one, but without the intro's tune, so
    // that the game starts at clock 0.
    void newGame() { startNewGame(g, con, spk, Intro::WithoutTune); }

    // One pass of the game loop: the tick, its count, the power countdown, the
    // wait; the first rule of the game's state that the tick broke, or empty.
    std::string tick()
    {
        if (!playTick(g, con, spk))
            return {};
        return checker.check(g);
    }

    // Takes every monster off the board, so that no encounter can happen.
    void parkMonsters()
    {
        for (int n = 1; n <= 4; ++n) {
            Monster& m = g.monsters[n];
            if (m.x > 0)
                g.occupancy.at(m.x, m.y) = 0;
            m.x = m.y = -1;
        }
    }

    // Moves the player to a cell as if it had stepped there with no key since.
    void placePlayer(int x, int y)
    {
        g.playerX = g.prevX = static_cast<std::int16_t>(x);
        g.playerY = g.prevY = static_cast<std::int16_t>(y);
        visitPlayerCell(g, con, spk);
    }

    // The dumps the script has printed so far.
    std::vector<Dump> dumps() const
    {
        std::FILE* f = out.get();
        std::fflush(f);
        std::rewind(f);
        std::string all;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            all.append(buf, n);
        std::fseek(f, 0, SEEK_END);
        return splitDumps(all);
    }

    InvariantChecker checker;
};

} // namespace tallybot::testing
