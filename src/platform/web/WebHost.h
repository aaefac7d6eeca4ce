#pragma once
// The host that plays on a web page.  The page shows the screen in a terminal
// widget, so the screen goes out through the terminal host's renderer and the
// keys come in through its key decoder: glyphs, colours, blinking and key
// codes are exactly the terminal's.  Every wait hands control back to the
// browser (the program is built with Asyncify) until the deadline passes or,
// when the game waits for a key, a key arrives.  The score files live in the
// browser's storage, copied in at start and out whenever they change.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Host.h"
#include "platform/KeyboardBuffer.h"
#include "platform/Sound.h"
#include "platform/TextScreen.h"
#include "platform/terminal/Capabilities.h"
#include "platform/terminal/KeyDecoder.h"
#include "platform/terminal/Renderer.h"
#include "platform/web/WebAudio.h"

namespace tallybot {

class WebHost : public Host, public SoundSink {
public:
    // clockRate: how many seconds of game time pass in one real second; 1
    // for play, more to run a test game quickly.
    WebHost(const DisplaySetup& setup, double clockRate);

    void attach(const TextScreen& screen) override { screen_ = &screen; }
    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void setCursorVisible(bool visible) override { cursorVisible_ = visible; }
    DisplayKind display() override { return setup_.display; }
    std::tm localTime() override;
    std::uint32_t clockSeed() override;
    void setExitNote(const std::string& line) override { exitNote_ = line; }
    [[noreturn]] void runProgram(const std::string& name) override;

    // A speaker element, handed to the page's audio as it is queued (none
    // while the clock runs at another rate than real time).
    void play(const SoundElement& element) override;
    WebAudio& audio() { return audio_; }

    // Called once the game has ended: the last screen stays on the page.
    void finish(const ProgramExit& exit);

    // The screen and its attributes as the headless dumps print them.
    std::string screenText() const;
    std::string attrsText() const;

private:
    // Seconds since the host started, by the browser's steady clock.
    double realNow() const;
    // Waits until the game time, or until a key is in the queue, or both.
    void wait(std::optional<double> until, bool forKey);
    void readInput();
    void present(double realTime);
    // Keeps the screen the game drew when the game's own goes away.
    void keepLastScreen();

    DisplaySetup setup_;
    double clockRate_;
    double start_;
    ScreenRenderer renderer_;
    KeyDecoder decoder_;
    KeyboardBuffer keys_;
    const TextScreen* screen_ = nullptr;
    TextScreen lastScreen_;
    WebAudio audio_{*this};
    bool cursorVisible_ = false;
    std::string exitNote_;
};

} // namespace tallybot
