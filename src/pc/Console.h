#pragma once
// The game's view of the PC: text screen, keyboard, clock, random numbers,
// date and time, and the program loader.  Every wait goes through the host.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "pc/PlayKeys.h"
#include "pc/TextScreen.h"
#include "pc/Timer.h"

namespace tallybot {

class Console {
public:
    // seed: fixed on the command line, or empty to seed from the clock.
    Console(Host& host, std::optional<std::uint32_t> seed);

    // The 80x25 colour text mode: screen cleared, default palette.
    void setTextMode();
    // Seeds random: the fixed seed if one was given, else the host's clock.
    void randomize();

    void clearScreen();
    void setColour(int foreground, int background)
    {
        screen_.setAttribute(TextScreen::attributeFor(foreground, background));
    }
    void setForeground(int foreground)
    {
        // The background stays; the blink bit follows the new foreground.
        const int background = (screen_.attribute() >> 4) & 7;
        screen_.setAttribute(TextScreen::attributeFor(foreground, background));
    }
    void moveCursor(int row, int column) { screen_.moveCursor(row, column); }
    void printText(std::string_view text) { screen_.print(text); }
    void newLine();
    void tabTo(int column);
    void setPalette(int attribute, int colour);

    bool isMonochrome();
    bool isPaletteCapable();

    // The key read of play (the tick's, the only caller): there the letters
    // of the chosen play keys come as the arrows they stand for.  waitKey
    // and readLine, which the title, the name entry and the menus use, give
    // every key as typed.
    std::string pollKey();
    void setPlayKeys(PlayKeys keys) { playKeys_ = keys; }
    std::string waitKey();
    void flushKeys();
    // Reads with echo until Enter.  refuse is called for a key that would run
    // past column 80.
    std::string readLine(const std::function<void()>& refuse = {});

    double clockSeconds();
    void waitSeconds(double seconds);
    // Waits until clockSeconds() reads strictly later than the deadline.
    void waitUntilClockPasses(double deadline);
    double random() { return static_cast<double>(rng_()) / 4294967296.0; }

    std::string dateText();
    std::string timeText();
    [[noreturn]] void runProgram(const std::string& name);
    // The line for standard error when the program ends (empty for none);
    // a later call replaces it.
    void setExitNote(const std::string& line) { host_.setExitNote(line); }
    // Tells the host that a game has ended, once, before its name entry and
    // menu: a recording marks the game's score, level and screen there.
    void noteGameOver(double score, int level) { host_.noteGameOver(score, level); }
    // Tells the host the name typed at a game's entry, as it is kept.
    void noteName(const std::string& name) { host_.noteName(name); }

    // The file service of the host, for the score file.
    Files& files() { return host_.files(); }

    TextScreen& screen() { return screen_; }
    const TextScreen& screen() const { return screen_; }

private:
    Host& host_;
    TextScreen screen_;
    KeyboardBuffer keys_;
    std::optional<std::uint32_t> seed_;
    std::mt19937 rng_;
    PlayKeys playKeys_ = PlayKeys::Pc;
};

// The instant at which a clock reading in whole timer ticks first passes t.
double firstTickAfter(double t);
// The clock reading, in whole timer ticks, at host time t.
double quantiseClock(double t);

} // namespace tallybot
