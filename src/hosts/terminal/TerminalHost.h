#pragma once
// The host that plays in a real terminal: it draws the screen, decodes the
// keys, sleeps on the steady clock without spinning and answers the signals.
// The game's clock stands still while the window is too small to show the
// game and while the process is suspended.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "hosts/terminal/Capabilities.h"
#include "hosts/terminal/KeyDecoder.h"
#include "hosts/terminal/Renderer.h"
#include "hosts/terminal/TerminalControl.h"
#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Vga.h"

namespace tallybot {

// The game's clock, in seconds, driven by the real one (seconds since the
// host started): the game time reached at an anchor in real time, plus the
// real time since the anchor times the rate.  With the anchor at 0 and a
// rate of 1 both conversions are the identity, to the last bit.  The clock
// can be stopped: the game time then stands where it was, and when the
// clock starts again it goes on from there, the real time in between left
// out.
class GameClock {
public:
    // rate: game seconds per real second, greater than 0.
    explicit GameClock(double rate) : rate_(rate) {}

    // The game time at a real time.
    double gameAt(double real) const { return stopped_ ? reached_ : reached_ + (real - anchor_) * rate_; }
    // The real time at which the game time comes: never while stopped.
    double realAt(double game) const
    {
        return stopped_ ? std::numeric_limits<double>::infinity() : anchor_ + (game - reached_) / rate_;
    }

    // Stops the clock at a real time; nothing when it is stopped already.
    void stop(double real)
    {
        if (stopped_)
            return;
        reached_ = gameAt(real);
        stopped_ = true;
    }
    // Starts it again at a real time; nothing when it is running.
    void start(double real)
    {
        if (!stopped_)
            return;
        anchor_ = real;
        stopped_ = false;
    }
    bool stopped() const { return stopped_; }

private:
    double rate_;
    double anchor_ = 0;  // real seconds
    double reached_ = 0; // game seconds at the anchor, or where the clock stopped
    bool stopped_ = false;
};

// The clock rate a text asks for: a positive decimal number ("20", "2.5",
// ".5"); anything else, or no text (nullptr), is 1.
double clockRateFromText(const char* text);

class TerminalHost : public Host {
public:
    // Takes over the terminal (raw mode, alternate screen) until destroyed.
    // clockRate: how many seconds of game time pass in one real second; 1
    // for play, more to run a test game quickly.  Only the game's clock runs
    // at that rate: the key decoder's timeout and the blinking keep to real
    // time, as they belong to the terminal.
    explicit TerminalHost(const DisplaySetup& setup, double clockRate = 1);
    // Gives the terminal back as it was, then prints the exit note.
    ~TerminalHost() override;

    void attach(const TextScreen& screen, KeyboardBuffer& keys) override
    {
        screen_ = &screen;
        keys_ = &keys;
    }
    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void bell() override
    {
        if (ringBell_)
            ++bellsDue_;
    }
    void setCursorVisible(bool visible) override { cursorVisible_ = visible; }
    DisplayKind display() override { return setup_.display; }
    std::tm localTime() override;
    std::uint32_t clockSeed() override;
    void setExitNote(const std::string& line) override { exitNote_ = line; }
    [[noreturn]] void runProgram(const std::string& name) override;

    // Whether each beep also rings the terminal's bell (off at first): for a
    // game whose speaker no audio device plays.  Each bell goes out after
    // the next frame, never inside an escape sequence.
    void ringBellOnBeep(bool ring) { ringBell_ = ring; }

    // Says what is shown (a replay, say) outside the game's screen: in the
    // terminal's title where it has one (the title it had is put back when
    // the host goes, and while the process is suspended), and on the row
    // under the screen where the window has one to spare, from
    // status(game seconds), asked again whenever the game's clock passes a
    // whole second.  An empty title leaves the title alone.
    void showAside(const std::string& title, bool terminalHasTitle, std::function<std::string(double)> status);

private:
    // Seconds since the host started, by the steady clock.
    double realNow() const;
    // Waits until the game time, or until a key is in the queue, or both.
    void wait(std::optional<double> until, bool forKey);
    void handleEvents();
    void readInput();
    // patienceMs: how long to wait for a terminal that takes nothing (-1:
    // as long as it takes).  withFrame: the game has just handed over a
    // frame, which takes a change of the blink that is due soon with it.
    void present(double realTime, bool withFrame, int patienceMs = -1);
    void updateSize();
    void showEnlargeRequest(int rows, int columns);

    DisplaySetup setup_;
    TerminalControl control_;
    ScreenRenderer renderer_;
    KeyDecoder decoder_;
    KeyboardBuffer* keys_ = nullptr; // the PC's
    const TextScreen* screen_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    GameClock clock_;
    bool cursorVisible_ = false;
    bool ringBell_ = false;
    std::size_t bellsDue_ = 0;
    bool tooSmall_ = false;
    BlinkFold blink_; // the blink's phase shown, by real time
    std::string exitNote_;
    std::string title_; // shown in the terminal's title; empty for none
    std::function<std::string(double)> status_;
    bool statusFits_ = false; // the window has a row under the screen for it
    std::string statusShown_; // the status row as the terminal shows it; empty when it shows none
};

} // namespace tallybot
