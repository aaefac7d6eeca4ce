#pragma once
// A game on the headless host, set up and ticked through the game's own
// routines, with the sounds it makes and the dumps its script asks for.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "board/Drawing.h"
#include "board/TitleIntro.h"
#include "game/GameLoop.h"
#include "game/GameState.h"
#include "game/Invariants.h"
#include "game/Level.h"
#include "game/PlayerCell.h"
#include "game/Tick.h"
#include "platform/Console.h"
#include "platform/Speaker.h"
#include "platform/headless/HeadlessHost.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {

struct SoundLog : SoundSink {
    std::vector<SoundElement> elements;
    void play(const SoundElement& element) override { elements.push_back(element); }
    // Elements that sound (frequency above 0), in order.
    std::vector<SoundElement> tones() const
    {
        std::vector<SoundElement> out;
        for (const auto& e : elements)
            if (e.hz > 0)
                out.push_back(e);
        return out;
    }
};

struct PlayBench {
    explicit PlayBench(const std::string& scriptText = "wait 100000\n",
                       DisplayKind display = DisplayKind::Palette)
        : out(std::tmpfile()), script(scriptText), host(script, out, display), con(host, 1u), spk(host)
    {
        host.preload();
        spk.addSink(host);
        spk.addSink(sounds);
        con.setTextMode();
        con.randomize();
    }
    ~PlayBench()
    {
        if (out)
            std::fclose(out);
    }
    PlayBench(const PlayBench&) = delete;
    PlayBench& operator=(const PlayBench&) = delete;

    // The steps of a new game, with the display checks of the intro but
    // without its tune, so that the game starts at clock 0.
    void newGame()
    {
        con.setColour(15, 0);
        con.clearScreen();
        g.monsterColours = "4536";
        g.newGameRequested = false;
        detectDisplay(g, con);
        remapPalette(g, con);
        setUpNewGame(g, con, spk);
    }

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

    std::string text(int row, int from = 1, int to = TextScreen::Columns) const
    {
        std::string s;
        for (int c = from; c <= to; ++c)
            s += static_cast<char>(con.screen().cell(row, c).ch);
        return s;
    }
    std::uint8_t attr(int row, int column) const { return con.screen().cell(row, column).attr; }

    // The dumps the script has printed so far.
    std::vector<Dump> dumps() const
    {
        std::fflush(out);
        std::rewind(out);
        std::string all;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
            all.append(buf, n);
        std::fseek(out, 0, SEEK_END);
        return splitDumps(all);
    }

    std::FILE* out;
    std::istringstream script;
    HeadlessHost host;
    Console con;
    Speaker spk;
    SoundLog sounds;
    GameState g;
    InvariantChecker checker;
};

} // namespace tallybot::testing
