#pragma once
// The host that plays in a real terminal: it draws the screen, decodes the
// keys, sleeps on the steady clock without spinning and answers the signals.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "platform/Host.h"
#include "platform/terminal/Capabilities.h"
#include "platform/terminal/KeyDecoder.h"
#include "platform/terminal/Renderer.h"
#include "platform/terminal/TerminalControl.h"

namespace tallybot {

class TerminalHost : public Host {
public:
    // Takes over the terminal (raw mode, alternate screen) until destroyed.
    explicit TerminalHost(const DisplaySetup& setup);
    // Gives the terminal back as it was, then prints the exit note.
    ~TerminalHost() override;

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

    // The rows of the emulated screen the terminal shows (24 or 25).
    int viewRows() const { return renderer_.rows(); }

private:
    // Waits until the time, or until a key is in the queue, or both.
    void wait(std::optional<double> until, bool forKey);
    void handleEvents();
    void readInput();
    void present(double t);
    void updateSize();
    void showEnlargeRequest(int rows, int columns);

    DisplaySetup setup_;
    TerminalControl control_;
    ScreenRenderer renderer_;
    KeyDecoder decoder_;
    std::deque<std::string> keys_;
    const TextScreen* screen_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    bool cursorVisible_ = false;
    bool tooSmall_ = false;
    std::string exitNote_;
};

} // namespace tallybot
