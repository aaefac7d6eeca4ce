#pragma once
// The host that plays in a real terminal: it draws the screen, decodes the
// keys, sleeps on the steady clock without spinning and answers the signals.
// The game's clock stands still while the window is too small to show the
// game and while the process is suspended.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "hosts/terminal/Capabilities.h"
#include "hosts/terminal/KeyDecoder.h"
#include "hosts/terminal/Renderer.h"
#include "hosts/terminal/TerminalControl.h"
#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "platform/BlinkFold.h"
#include "platform/GameClock.h"
#include "platform/LocalHost.h"

namespace tallybot {

class TerminalHost : public LocalHost {
public:
    // Takes over the terminal (raw mode, alternate screen) until destroyed.
    // clockRate: how many seconds of game time pass in one real second; 1
    // for play, more to run a test game quickly.  Only the game's clock runs
    // at that rate: the key decoder's timeout and the blinking keep to real
    // time, as they belong to the terminal.
    explicit TerminalHost(const DisplaySetup& setup, double clockRate = 1);
    // Gives the terminal back as it was, then prints the exit note.
    ~TerminalHost() override;

    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void bell() override
    {
        if (ringBell_ && ringBell_())
            ++bellsDue_;
    }
    DisplayKind display() override { return setup_.display; }

    // Whether each beep also rings the terminal's bell (off at first): for a
    // game whose speaker no audio device plays, asked at each beep, since a
    // device may open after the game has started.  Each bell goes out after
    // the next frame, never inside an escape sequence.
    void ringBellOnBeep(std::function<bool()> ring) { ringBell_ = std::move(ring); }

    // Says what is shown (a replay, say) outside the game's screen: in the
    // terminal's title where it has one (the title it had is put back when
    // the host goes, and while the process is suspended), and on the row
    // under the screen where the window has one to spare, from
    // status(game seconds), asked again whenever the game's clock passes a
    // whole second.  An empty title leaves the title alone.
    void showAside(const std::string& title, bool terminalHasTitle, std::function<std::string(double)> status);

private:
    // Seconds since the host started, by the steady clock.
    double realNow() const { return real_.seconds(); }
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
    SteadyWatch real_;
    GameClock clock_;
    std::function<bool()> ringBell_;
    std::size_t bellsDue_ = 0;
    bool tooSmall_ = false;
    BlinkFold blink_; // the blink's phase shown, by real time
    std::string title_; // shown in the terminal's title; empty for none
    std::function<std::string(double)> status_;
    bool statusFits_ = false; // the window has a row under the screen for it
    std::string statusShown_; // the status row as the terminal shows it; empty when it shows none
};

} // namespace tallybot
