#pragma once
// An emulated PC on the headless host, for tests that call the game's
// routines directly.  The script gives the keys; by default it only lets
// a long stretch of time pass, so that waits and foreground sounds work.
#include <sstream>
#include <string>

#include "game/GameState.h"
#include "platform/Console.h"
#include "platform/Speaker.h"
#include "platform/headless/HeadlessHost.h"

namespace tallybot::testing {

struct TestMachine {
    explicit TestMachine(const std::string& scriptText = "wait 100000\n",
                         DisplayKind display = DisplayKind::Palette, std::uint32_t seed = 1)
        : script(scriptText), host(script, dumps(), display), con(host, seed), spk(host)
    {
        host.preload();
        spk.addSink(host);
        con.setTextMode();
        con.randomize();
    }

    // Where the script's dumps go: nowhere, unless a test reads them from a file.
    static std::FILE* dumps()
    {
        static std::FILE* sink = std::fopen("/dev/null", "w");
        return sink;
    }

    // Row text as CP437 bytes, columns from..to inclusive (1-based).
    std::string text(int row, int from = 1, int to = TextScreen::Columns) const
    {
        std::string s;
        for (int c = from; c <= to; ++c)
            s += static_cast<char>(con.screen().cell(row, c).ch);
        return s;
    }
    std::uint8_t attr(int row, int column) const { return con.screen().cell(row, column).attr; }
    double now() { return host.now(); }

    std::istringstream script;
    HeadlessHost host;
    Console con;
    Speaker spk;
    GameState g;
};

} // namespace tallybot::testing
