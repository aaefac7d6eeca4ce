#include "hosts/window/WindowHost.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <poll.h>
#include <unistd.h>

#include "pc/Keys.h"
#include "pc/Timer.h"
#include "pc/Vga.h"
#include "platform/EndRequest.h"

namespace tallybot {

namespace {

// A VGA's cursor blinks twice as fast as its text: 8 frames on, 8 off.
constexpr double CursorHalfPeriod = 8 / 70.086;
// The longest single wait for the window's events: a signal that comes
// meanwhile is answered within it.
constexpr double LongestWait = 0.5;
// While a gamepad is open SDL reads it by polling, so the host sleeps in
// steps of this long instead of leaving the wait to SDL, which would poll
// every millisecond.
constexpr double PadPollStep = 0.008;
// A wait for time alone that ends within a game tick (3/18.2 s, and a
// millisecond for the ticks' jitter): the game's waits in play.
constexpr double PlayWait = 3 / TimerHz + 0.001;
// How long after a look at the display the game's asking for keys looks
// again.
constexpr double LookAgain = 0.001;

// The window's SDL calls and its display's watch, for a wait for a lock
// that looks at its events.
const SdlVideo* gWaiting = nullptr;
const DisplayLossWatch* gWaitingDisplay = nullptr;

// Whether the window has been closed (or the desktop asked to quit), or its
// display lost, in a wait for another run's lock, which the game makes
// without waiting on the host: the events that have come are looked at
// where they stand, and left for the host's next wait to answer.
bool windowClosedMeanwhile()
{
    const SdlVideo* sdl = gWaiting;
    if (sdl == nullptr)
        return false;
    sdl->PumpEvents();
    if (gWaitingDisplay != nullptr && gWaitingDisplay->lost())
        return true;
    SDL_Event events[64];
    if (sdl->PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0)
        return true;
    const int n = sdl->PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE)
            return true;
    return false;
}

void noteSignal(int signal) { noteEndingSignal(signal); }

// The signals that end the program as in the terminal (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT), answered by the host while it lives, so that a replay
// being recorded gets its end line; they, and the window closed, also end a
// wait for another run's lock at once.
class EndingSignals {
public:
    EndingSignals(const SdlVideo& sdl, const DisplayLossWatch& display) : requests_(windowClosedMeanwhile)
    {
        gWaiting = &sdl;
        gWaitingDisplay = &display;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < SignalCount; ++i)
            ::sigaction(Signals[i], &action, &saved_[i]);
    }
    ~EndingSignals()
    {
        for (int i = 0; i < SignalCount; ++i)
            ::sigaction(Signals[i], &saved_[i], nullptr);
        gWaiting = nullptr;
        gWaitingDisplay = nullptr;
    }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    static constexpr int SignalCount = 4;
    static constexpr int Signals[SignalCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    EndRequests requests_;
    struct sigaction saved_[SignalCount] {};
};

std::optional<EndingSignals> endingSignals;

// Whether real time is in the first half of a period made of two halves,
// and when the next half begins.
bool inFirstHalf(double real, double half) { return static_cast<long long>(std::floor(real / half)) % 2 == 0; }

double nextHalf(double real, double half) { return (std::floor(real / half) + 1) * half; }

// The cursor and the text blink at the VGA's own rhythm, each half on the
// clock: a window repaints the few cells that blink at little cost, so
// unlike the terminal's it folds no change of the blink onto a frame of
// the game's.
bool onBlinkPhase(double real) { return inFirstHalf(real, CursorHalfPeriod); }

double nextCursorChange(double real) { return nextHalf(real, CursorHalfPeriod); }

// The largest whole scale of 720x540 that fits the work area of the
// desktop, at least 1.
int startingScale(const SdlVideo& sdl)
{
    SDL_Rect area{0, 0, 720, 540};
    if (sdl.GetDisplayUsableBounds(0, &area) != 0)
        return 1;
    return openingScale(area.w, area.h);
}

// The window's icon, at 64 pixels.
void setIcon(const SdlVideo& sdl, SDL_Window* window)
{
    static std::vector<std::uint32_t> pixels = iconPixels(64);
    SDL_Surface* icon =
        sdl.CreateRGBSurfaceWithFormatFrom(pixels.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_ARGB8888);
    if (icon != nullptr) {
        sdl.SetWindowIcon(window, icon);
        sdl.FreeSurface(icon);
    }
}

const SdlVideo& loadSdl()
{
    const SdlVideo* sdl = SdlVideo::load();
    if (sdl == nullptr)
        throw NoWindow("the SDL2 library (libsdl2-2.0-0) is not installed");
    return *sdl;
}

} // namespace

WindowHost::WindowHost(DisplayKind display, double clockRate, const std::string& title)
    : sdl_(loadSdl()), display_(display),
      clock_(clockRate > 0 && std::isfinite(clockRate) ? clockRate : 1)
{
    // The host answers the signals itself; SDL's own would turn them all
    // into a quit.
    sdl_.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    sdl_.SetHint(SDL_HINT_APP_NAME, "TALLYBOT");
    // A gamepad's events come also while another window has the focus.
    sdl_.SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Only a desktop's display: SDL would otherwise go on to drivers that
    // draw where nobody sees (off screen, or the console's own display),
    // unless SDL_VIDEODRIVER asks for one.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (chosen == nullptr || *chosen == '\0')
        sdl_.SetHint(SDL_HINT_VIDEODRIVER, wayland != nullptr && *wayland != '\0' ? "x11,wayland" : "x11");
    if (sdl_.InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw NoWindow(std::string("no display to open a window on (") + sdl_.GetError() + ")");
    const std::string driver = sdl_.GetCurrentVideoDriver() ? sdl_.GetCurrentVideoDriver() : "";
    if ((chosen == nullptr || *chosen == '\0') && driver != "x11" && driver != "wayland") {
        sdl_.QuitSubSystem(SDL_INIT_VIDEO);
        throw NoWindow("no desktop display to open a window on");
    }
    // Asked for by name, a driver that draws where nobody sees plays on.
    if (driver == "dummy" || driver == "offscreen")
        std::fprintf(stderr, "tallybot: SDL_VIDEODRIVER=%s: the window is shown nowhere, nothing will be seen\n",
                     driver.c_str());
    // On X11 the window's own pixels (shared memory with the X server),
    // with no 3D library: the picture is painted here, and only what
    // changed goes to the display.  Wayland's windows have no such pixels
    // in SDL: there SDL puts them through its renderer.
    if (driver == "x11")
        sdl_.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (sdl_.InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        std::fprintf(stderr, "tallybot: no gamepads: %s\n", sdl_.GetError());
    const int scale = startingScale(sdl_);
    window_ = sdl_.CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720 * scale,
                                540 * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // The window's pixels shared with the X server where it can (see
    // ShmPresent.h), else SDL's surface of them.
    if (window_ != nullptr && (shm_ = ShmPresent::open(window_)) != nullptr) {
        int w = 0, h = 0;
        sdl_.GetWindowSize(window_, &w, &h);
        if (!shm_->resize(w, h))
            shm_.reset();
    }
    if (window_ != nullptr && shm_ == nullptr)
        surface_ = sdl_.GetWindowSurface(window_);
    if (surface_ == nullptr && shm_ == nullptr) {
        const std::string why = sdl_.GetError();
        if (window_ != nullptr)
            sdl_.DestroyWindow(window_);
        sdl_.QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        throw NoWindow("the window cannot be opened (" + why + ")");
    }
    displayLoss_.emplace(window_);
    sdl_.SetWindowMinimumSize(window_, 180, 135);
    setIcon(sdl_, window_);
    sdl_.StartTextInput();
    sdl_.FlushEvent(SDL_QUIT); // left over from an earlier window of the process
    endingSignals.emplace(sdl_, *displayLoss_);
    layout();
}

WindowHost::~WindowHost()
{
    endingSignals.reset();
    for (SDL_GameController* pad : pads_)
        sdl_.GameControllerClose(pad);
    if (displayLost_ && shm_)
        shm_->abandon();
    shm_.reset();
    if (displayLost_) {
        // SDL's teardown of the window and its video would only make calls
        // on dead connections, among them a second one of SDL's own that
        // is not watched, from which Xlib would end the process: the window
        // is left to the end of the process, which follows.
        sdl_.QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    } else {
        sdl_.DestroyWindow(window_); // and its surface
        sdl_.QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    }
    displayLoss_.reset();
    if (displayLost_)
        std::fprintf(stderr, "tallybot: the display was lost\n");
    if (!exitNote_.empty())
        std::fprintf(stderr, "%s\n", exitNote_.c_str());
}

double WindowHost::now() { return clock_.gameAt(realNow()); }

void WindowHost::sleepUntil(double t) { wait(t, false); }

void WindowHost::waitForKey() { wait(std::nullopt, true); }

bool WindowHost::readKey(std::string& key)
{
    // The game asks for keys right after a wait, which has just looked at
    // the display: a key cannot have come in between that a look would
    // find, so the events already taken are enough then.
    pollEvents(realNow() - lastLook_ >= LookAgain);
    return !clockStopped() && keys_ != nullptr && keys_->take(key);
}

void WindowHost::pollEvents() { pollEvents(true); }

void WindowHost::pollEvents(bool look)
{
    // One look at the display for all the events that have come (SDL's
    // PollEvent looks again for each event it returns), then SDL's queue,
    // which also holds the events pushed onto it.
    if (look) {
        sdl_.PumpEvents();
        lastLook_ = realNow();
    }
    SDL_Event events[16];
    for (int n; (n = sdl_.PeepEvents(events, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0;)
        for (int i = 0; i < n; ++i)
            handle(events[i]);
    if (const int repeats = held_.repeatsDue(realNow()))
        for (int i = 0; i < repeats; ++i)
            putKey(held_.key());
    if (const int signal = endingSignal())
        throw ProgramExit{128 + signal, {}};
    // The display's loss is found in SDL's calls (see DisplayLoss.h), which
    // return as though nothing happened: the game ends here, as a hang-up
    // ends it, but with status 1 and a word of its own.
    if (displayLoss_ && displayLoss_->lost()) {
        displayLost_ = true;
        throw ProgramExit{1, {}};
    }
}

void WindowHost::wait(std::optional<double> until, bool forKey)
{
    for (;;) {
        // A wait that follows a look at the display by less than a
        // millisecond (the game's frame between two waits) takes what SDL
        // holds; the events that come meanwhile are taken after the sleep.
        pollEvents(realNow() - lastLook_ >= LookAgain);
        const bool running = !clockStopped();
        if (running && forKey && keys_ != nullptr && !keys_->empty())
            return;
        if (running && until && now() >= *until)
            return;
        present(false);

        // Everything below is in real seconds.
        const double real = realNow();
        double wake = real + LongestWait;
        if (running && until)
            wake = std::min(wake, clock_.realAt(*until));
        if (picture_.blinking())
            wake = std::min(wake, nextHalf(real, BlinkHalfPeriod));
        if (cursorVisible_)
            wake = std::min(wake, nextCursorChange(real));
        if (const std::optional<double> repeat = held_.nextRepeat())
            wake = std::min(wake, *repeat);
        if (!pads_.empty())
            wake = std::min(wake, real + PadPollStep);
        const int timeout = static_cast<int>(std::clamp(std::ceil((wake - real) * 1000.0), 0.0, 1000.0));
        if (!pads_.empty()) {
            sdl_.Delay(static_cast<Uint32>(timeout));
            continue;
        }
        // A wait in play for time alone leaves the window's events on the
        // display's connection until it is over, as the terminal leaves its
        // keys: the game takes keys only when it next asks, so waking for
        // each key's press and release (and the events SDL sends itself
        // about them) would cost wake-ups and change nothing the game does.
        // The events are all taken, in order, before the wait returns; a
        // signal cuts the sleep short.
        if (running && until && !forKey && clock_.realAt(*until) - real <= PlayWait) {
            ::poll(nullptr, 0, timeout);
            continue;
        }
        SDL_Event event;
        if (sdl_.WaitEventTimeout(&event, timeout))
            handle(event);
    }
}

void WindowHost::handle(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT: throw ProgramExit{128 + SIGHUP, {}}; // the window closed, or the desktop's quit
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: throw ProgramExit{128 + SIGHUP, {}};
        case SDL_WINDOWEVENT_MINIMIZED: minimised_ = true; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: minimised_ = false; break;
        case SDL_WINDOWEVENT_HIDDEN: hidden_ = true; break;
        case SDL_WINDOWEVENT_SHOWN: hidden_ = false; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: layout(); break;
        case SDL_WINDOWEVENT_EXPOSED: stale_ = true; break;
        default: break;
        }
        updateClock();
        break;
    case SDL_KEYDOWN: pressKey(event.key); break;
    case SDL_TEXTINPUT:
        if (!paused_ && !endedPause_)
            for (const std::string& key : textKeys(event.text.text))
                putKey(key);
        endedPause_ = false;
        break;
    case SDL_CONTROLLERDEVICEADDED: openPad(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: closePad(event.cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (const std::optional<std::string> key =
                padButtonKey(static_cast<SDL_GameControllerButton>(event.cbutton.button))) {
            putKey(*key);
            held_.press(*key, realNow());
        }
        break;
    case SDL_CONTROLLERBUTTONUP:
        if (const std::optional<std::string> key =
                padButtonKey(static_cast<SDL_GameControllerButton>(event.cbutton.button)))
            held_.release(*key);
        break;
    case SDL_CONTROLLERAXISMOTION: {
        if (event.caxis.axis != SDL_CONTROLLER_AXIS_LEFTX && event.caxis.axis != SDL_CONTROLLER_AXIS_LEFTY)
            break;
        (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ? stickX_ : stickY_) = event.caxis.value;
        const std::optional<std::string> key = stickKey(stickX_, stickY_);
        if (key == stick_)
            break;
        if (stick_)
            held_.release(*stick_);
        stick_ = key;
        if (key) {
            putKey(*key);
            held_.press(*key, realNow());
        }
        break;
    }
    default: break;
    }
}

void WindowHost::pressKey(const SDL_KeyboardEvent& key)
{
    const WindowKey k = windowKey(key.keysym.scancode, key.keysym.sym, key.keysym.mod);
    // Ctrl-C quits at once, as the terminal's interrupt does: wherever the
    // game stands, paused too.
    if (k.action == WindowKey::Action::Key && k.key == "\x03")
        throw ProgramExit{128 + SIGINT, {}};
    endedPause_ = false;
    if (paused_) {
        // As on a PC, the key that ends the pause is not typed: nor the
        // text of it, which comes after.
        if (!key.repeat) {
            paused_ = false;
            endedPause_ = true;
            updateClock();
        }
        return;
    }
    switch (k.action) {
    case WindowKey::Action::Key: putKey(k.key); break;
    case WindowKey::Action::FullScreen:
        if (!key.repeat)
            toggleFullScreen();
        break;
    case WindowKey::Action::Pause:
        paused_ = true;
        updateClock();
        break;
    case WindowKey::Action::None: break;
    }
}

void WindowHost::putKey(const std::string& key)
{
    // While the clock stands still nothing is typed; a key that finds the
    // buffer full is lost.
    if (!clockStopped() && keys_ != nullptr)
        keys_->put(key);
}

void WindowHost::toggleFullScreen()
{
    const bool full = (sdl_.GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (!full)
        sdl_.GetWindowSize(window_, &windowedWidth_, &windowedHeight_);
    sdl_.SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Back at the size it had, also where no window manager restores it.
    if (full && windowedWidth_ > 0)
        sdl_.SetWindowSize(window_, windowedWidth_, windowedHeight_);
    layout();
}

void WindowHost::updateClock()
{
    const bool stop = minimised_ || hidden_ || paused_;
    const double real = realNow();
    if (stop) {
        clock_.stop(real);
    } else if (clock_.stopped()) {
        clock_.start(real);
        held_ = HeldKey{};
    }
}

void WindowHost::layout()
{
    // The window's surface is its pixels (also at high DPI), and a new one
    // comes with every change of size; the shared pixels are made anew at
    // the window's size (X11 has no high DPI of its own).
    if (shm_) {
        int w = 0, h = 0;
        sdl_.GetWindowSize(window_, &w, &h);
        if (!shm_->resize(w, h)) {
            shm_.reset();
            surface_ = sdl_.GetWindowSurface(window_);
        }
    } else {
        surface_ = sdl_.GetWindowSurface(window_);
    }
    const int targetWidth = shm_ ? shm_->width() : surface_ ? surface_->w : 0;
    const int targetHeight = shm_ ? shm_->height() : surface_ ? surface_->h : 0;
    if (targetWidth <= 0 || targetHeight <= 0)
        return;
    const Frame f = placePicture(targetWidth, targetHeight);
    stale_ = true;
    if (f.width != frame_.width || f.height != frame_.height || picture_.width() == 0) {
        picture_.resize(f.width, f.height);
        revisionShown_ = ~std::uint64_t{0};
    }
    frame_ = f;
}

void WindowHost::present(bool force)
{
    if (screen_ == nullptr || (surface_ == nullptr && shm_ == nullptr))
        return;
    const double real = realNow();
    const bool frame = screen_->revision() != revisionShown_ || force || stale_;
    const bool blinkOn = inFirstHalf(real, BlinkHalfPeriod);
    const bool cursorOn = onBlinkPhase(real);
    const bool phaseChanged = (picture_.blinking() && blinkOn != blinkShown_) ||
                              (cursorVisible_ && cursorOn != cursorShown_) || cursorVisible_ != cursorVisibleShown_;
    bool changed = false;
    if (frame || phaseChanged) {
        revisionShown_ = screen_->revision();
        blinkShown_ = blinkOn;
        cursorShown_ = cursorOn;
        cursorVisibleShown_ = cursorVisible_;
        changed = picture_.update(*screen_, display_, blinkOn, cursorVisible_, cursorOn);
    }
    if (stale_) {
        // The whole window: black around the picture.
        if (shm_) {
            shm_->beforeDrawing();
            std::fill_n(shm_->pixels(), static_cast<std::size_t>(shm_->width()) * static_cast<std::size_t>(shm_->height()),
                        0u);
        } else {
            sdl_.FillRect(surface_, nullptr, sdl_.MapRGB(surface_->format, 0, 0, 0));
        }
        copyToSurface(SDL_Rect{0, 0, picture_.width(), picture_.height()});
        if (shm_) {
            const SDL_Rect all{0, 0, shm_->width(), shm_->height()};
            shm_->put(&all, 1);
        } else {
            sdl_.UpdateWindowSurface(window_);
        }
    } else if (changed) {
        if (shm_)
            shm_->beforeDrawing();
        std::vector<SDL_Rect> shown;
        for (const Frame& r : picture_.changed()) {
            copyToSurface(SDL_Rect{r.x, r.y, r.width, r.height});
            shown.push_back(SDL_Rect{r.x + frame_.x, r.y + frame_.y, r.width, r.height});
        }
        if (shm_)
            shm_->put(shown.data(), static_cast<int>(shown.size()));
        else
            sdl_.UpdateWindowSurfaceRects(window_, shown.data(), static_cast<int>(shown.size()));
    } else {
        return;
    }
    ++presents_;
    stale_ = false;
    if (afterFirstFrame_) {
        const std::function<void()> then = std::move(afterFirstFrame_);
        afterFirstFrame_ = nullptr;
        then();
    }
}

void WindowHost::afterFirstFrame(std::function<void()> then)
{
    if (presents_ > 0 && then)
        then();
    else
        afterFirstFrame_ = std::move(then);
}

void WindowHost::copyToSurface(const SDL_Rect& r)
{
    const std::size_t width = static_cast<std::size_t>(picture_.width());
    const std::uint32_t* from = picture_.pixels().data() + static_cast<std::size_t>(r.y) * width +
                                static_cast<std::size_t>(r.x);
    if (shm_) {
        // The same layout, 0x..RRGGBB: the server takes no alpha.
        const std::size_t pitch = static_cast<std::size_t>(shm_->width());
        std::uint32_t* to = shm_->pixels() + static_cast<std::size_t>(r.y + frame_.y) * pitch +
                            static_cast<std::size_t>(r.x + frame_.x);
        for (int y = 0; y < r.h; ++y)
            std::copy_n(from + static_cast<std::size_t>(y) * width, r.w, to + static_cast<std::size_t>(y) * pitch);
        return;
    }
    auto* to = static_cast<std::uint8_t*>(surface_->pixels) +
               static_cast<std::size_t>(r.y + frame_.y) * static_cast<std::size_t>(surface_->pitch) +
               static_cast<std::size_t>(r.x + frame_.x) * surface_->format->BytesPerPixel;
    sdl_.ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, from, static_cast<int>(width * 4), surface_->format->format,
                       to, surface_->pitch);
}

std::vector<std::uint32_t> WindowHost::capture(int& width, int& height)
{
    pollEvents();
    present(false);
    if (shm_) {
        width = shm_->width();
        height = shm_->height();
        std::vector<std::uint32_t> pixels(shm_->pixels(), shm_->pixels() + static_cast<std::size_t>(width) *
                                                                                static_cast<std::size_t>(height));
        for (std::uint32_t& p : pixels)
            p |= 0xFF000000;
        return pixels;
    }
    width = surface_ ? surface_->w : 0;
    height = surface_ ? surface_->h : 0;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (surface_ == nullptr || sdl_.ConvertPixels(width, height, surface_->format->format, surface_->pixels,
                                                  surface_->pitch, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                                  width * 4) != 0)
        pixels.clear();
    for (std::uint32_t& p : pixels)
        p |= 0xFF000000; // the window has no alpha of its own
    return pixels;
}

void WindowHost::openPad(int joystickIndex)
{
    if (!sdl_.IsGameController(joystickIndex))
        return;
    if (SDL_GameController* pad = sdl_.GameControllerOpen(joystickIndex)) {
        const SDL_JoystickID id = sdl_.JoystickInstanceID(sdl_.GameControllerGetJoystick(pad));
        for (SDL_GameController* p : pads_)
            if (sdl_.JoystickInstanceID(sdl_.GameControllerGetJoystick(p)) == id) {
                sdl_.GameControllerClose(pad); // opened already: SDL counts the opens
                return;
            }
        pads_.push_back(pad);
    }
}

void WindowHost::closePad(SDL_JoystickID id)
{
    for (auto it = pads_.begin(); it != pads_.end(); ++it)
        if (sdl_.JoystickInstanceID(sdl_.GameControllerGetJoystick(*it)) == id) {
            sdl_.GameControllerClose(*it);
            pads_.erase(it);
            return;
        }
}

} // namespace tallybot
