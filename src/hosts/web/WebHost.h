#pragma once
// The host that plays on a web page.  The page paints the text screen on a
// canvas with the PC's glyphs (PageScreen hands it the cells that changed)
// and puts the keys it is given straight into the PC's keyboard buffer.
// Every wait hands control back to the browser (the program is built with
// Asyncify) until the deadline passes or, when the game waits for a key, a
// key arrives.  While the page is hidden the clock stands still, so that
// the game stops where it is and goes on from there when it is shown.  The
// score files live in the browser's storage (PageBridge.h).
#include <cstdint>
#include <optional>
#include <string>

#include "hosts/web/PageScreen.h"
#include "hosts/web/WebAudio.h"
#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Sound.h"
#include "pc/TextScreen.h"
#include "platform/GameClock.h"
#include "platform/LocalHost.h"

namespace tallybot {

// Its disk is the page's own file system, whose table the page keeps in
// the browser's storage.
class WebHost : public LocalHost, public SoundSink {
public:
    // clockRate: how many seconds of game time pass in one real second; 1
    // for play, more to run a test game quickly.
    WebHost(DisplayKind display, double clockRate);

    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    DisplayKind display() override { return display_; }
    // There is no other program to start in a page: the game ends there.
    [[noreturn]] void runProgram(const std::string& name) override;
    // Tells the page, which may offer the replay of the run so far.
    void noteGameOver(double score, int level) override;

    // A key typed on the page: a Unicode character (as CP437; one that CP437
    // does not have is dropped), or with scanCode other than 0 the extended
    // key of that scan code.  False when the key is lost: dropped, or the
    // keyboard buffer is full.
    bool pressKey(char32_t character, std::uint8_t scanCode);

    // The page has been hidden (true) or shown again (false).
    void setHidden(bool hidden);

    // A speaker element, handed to the page's audio as it is queued (none
    // while the clock runs at another rate than real time).
    void play(const SoundElement& element) override;
    WebAudio& audio() { return audio_; }

    // Called once the game has ended: the last screen stays on the page.
    void finish(const ProgramExit& exit);

    // The screen, its attributes and its palette as the headless dumps print them.
    std::string screenText() const;
    std::string attrsText() const;
    std::string paletteText() const;

private:
    // Seconds by the browser's steady clock since the host started.
    double realNow() const;
    // Waits until the game time, or until a key is in the buffer, or both.
    void wait(std::optional<double> until, bool forKey);
    void present();
    // Keeps the screen the game drew when the game's own goes away.
    void keepLastScreen();

    DisplayKind display_;
    double start_; // browser milliseconds
    GameClock clock_; // stopped while the page is hidden
    bool hidden_ = false;
    PageScreen pageScreen_;
    TextScreen lastScreen_;
    WebAudio audio_{*this};
};

} // namespace tallybot
