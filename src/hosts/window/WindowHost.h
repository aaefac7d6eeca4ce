#pragma once
// The host that plays in a desktop window of its own (SDL2): the text
// screen drawn with the PC's font at 4:3 (Picture.h), the keys and the
// gamepads as the PC's keys (WindowKeys.h), sleeps that wait on the
// window's events without spinning.  The game's clock stands still while
// the window is minimised or hidden and while the Pause key holds the game,
// and goes on from where it stood.  Closing the window ends the program as
// a hang-up ends it in a terminal.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/window/DisplayLoss.h"
#include "hosts/window/Picture.h"
#include "hosts/window/SdlVideo.h"
#include "hosts/window/ShmPresent.h"
#include "hosts/window/WindowKeys.h"
#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "platform/GameClock.h"
#include "platform/LocalHost.h"

namespace tallybot {

// No window can be opened: no SDL library, no display, or SDL refused.
struct NoWindow : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WindowHost : public LocalHost {
public:
    // Opens the window, titled title, at the largest whole scale that fits
    // the desktop's work area.  clockRate: game seconds per real second (1
    // for play, more to run a test game quickly).  Throws NoWindow.  A video
    // driver that SDL_VIDEODRIVER names and that shows nothing (dummy,
    // offscreen) is said on standard error.
    WindowHost(DisplayKind display, double clockRate = 1, const std::string& title = "TALLYBOT");
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    DisplayKind display() override { return display_; }

    // Takes the window's events that have come, without waiting.
    void pollEvents();
    // Whether the game's clock stands still (minimised, hidden, paused).
    bool clockStopped() const { return clock_.stopped(); }
    // The window's pixels as they are shown (0xFFRRGGBB), width x height.
    std::vector<std::uint32_t> capture(int& width, int& height);
    // Where the picture lies in the window's pixels.
    Frame frame() const { return frame_; }
    // How many times the window has been drawn.
    long presents() const { return presents_; }
    // Calls then once, right after the window's first frame is on the
    // display (at once if it is already); none replaces it.
    void afterFirstFrame(std::function<void()> then);
    SDL_Window* window() const { return window_; }

private:
    double realNow() const { return real_.seconds(); }
    void wait(std::optional<double> until, bool forKey);
    // Takes the events that have come; look: whether to look at the
    // display for new ones or only take those SDL holds already.
    void pollEvents(bool look);
    void handle(const SDL_Event& event);
    void pressKey(const SDL_KeyboardEvent& key);
    void putKey(const std::string& key);
    void toggleFullScreen();
    // Stops or starts the game's clock as the window's state asks.
    void updateClock();
    // Fits the picture to the window's drawable size.
    void layout();
    // Brings the picture up to date and shows what changed of it (all of
    // the window when it is stale).
    void present(bool force);
    // Copies a rectangle of the picture to the window's surface.
    void copyToSurface(const SDL_Rect& r);
    void openPad(int joystickIndex);
    void closePad(SDL_JoystickID id);

    const SdlVideo& sdl_;
    DisplayKind display_;
    SteadyWatch real_;
    GameClock clock_;
    bool minimised_ = false;
    bool hidden_ = false;
    bool paused_ = false; // by the Pause key, until the next key
    bool endedPause_ = false; // the last key ended the pause: its text is not typed
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr; // the window's pixels, when not shm_'s
    std::unique_ptr<ShmPresent> shm_;  // the window's pixels shared with the X server
    Frame frame_;
    int windowedWidth_ = 0, windowedHeight_ = 0; // the window's size out of full screen
    Picture picture_;
    std::optional<DisplayLossWatch> displayLoss_;
    bool displayLost_ = false; // the game ended for it
    bool stale_ = true; // the window must be drawn whole again
    std::uint64_t revisionShown_ = ~std::uint64_t{0};
    bool blinkShown_ = true, cursorShown_ = true, cursorVisibleShown_ = false;
    long presents_ = 0;
    double lastLook_ = -1; // real time of the last look at the display
    std::function<void()> afterFirstFrame_;
    HeldKey held_;
    std::vector<SDL_GameController*> pads_;
    std::optional<std::string> stick_; // the arrow the left stick holds
    int stickX_ = 0, stickY_ = 0;      // its last readings
};

} // namespace tallybot
