#include "hosts/window/DisplayLoss.h"

#include <SDL_syswm.h>
// Xlib's macros of common words, which the window's headers also use.
#undef None
#undef Bool
#undef Status

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

#include "platform/SdlLibrary.h"

// How the loss is answered, and why so.  Xlib calls the I/O error handler,
// which may not return into Xlib's reading; then the display's exit
// handler, whose default ends the process.  Throwing or jumping out of
// either would unwind through Xlib and SDL, C code that holds the display's
// lock and is half way through its own state at that point, and leave both
// unusable for the teardown that follows.  So the I/O error handler here
// only keeps Xlib's line from standard error and hands on to the exit
// handler, and the exit handler notes the loss and returns: Xlib then
// returns from the call that found it, with the connection marked dead so
// that every later call on it returns at once, and SDL's call returns to
// the host.  The host looks at the note after each round of SDL's events
// and ends the game from its own code, by the way a hang-up takes (a
// ProgramExit), so the recording is ended, the table kept as it was saved
// and the way out says what happened.  SDL keeps a second connection of
// its own, which it does not give away and so has Xlib's exit handler: its
// loss found first (SDL hardly uses it) still ends the process at once,
// with status 1 and our line in place of Xlib's.

namespace tallybot {

namespace {

std::atomic<bool> gLost{false};

#if defined(SDL_VIDEO_DRIVER_X11)
// The X library's setter of the I/O error handler, and the handler before
// ours, while a display is watched.
decltype(&XSetIOErrorHandler) gSetIOErrorHandler = nullptr;
XIOErrorHandler gPrevious = nullptr;
Display* gWatched = nullptr;

constexpr char LostLine[] = "tallybot: the display was lost\n";

int quietIOError(Display* display)
{
    if (display != gWatched) {
        // Xlib ends the process once this returns.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, LostLine, sizeof LostLine - 1);
    }
    return 0;
}

void noteLoss(Display*, void*) { gLost.store(true); }

// A window that the desktop has just destroyed (closed as the game drew its
// last frame, say) is an error to a request already on its way to it:
// Xlib's own handler would end the process with status 1 for that.  Those
// of the watched display are let go; any other goes to the handler before.
decltype(&XSetErrorHandler) gSetErrorHandler = nullptr;
XErrorHandler gPreviousError = nullptr;
int quietGoneWindow(Display* display, XErrorEvent* error)
{
    if (display == gWatched && (error->error_code == BadWindow || error->error_code == BadDrawable))
        return 0;
    return gPreviousError ? gPreviousError(display, error) : 0;
}
#endif

} // namespace

DisplayLossWatch::DisplayLossWatch(SDL_Window* window)
{
    gLost.store(false);
#if defined(SDL_VIDEO_DRIVER_X11)
    decltype(&SDL_GetWindowWMInfo) wmInfo = nullptr;
    if (!findSdlCall(sdlLibrary(), wmInfo, "SDL_GetWindowWMInfo"))
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (wmInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
        return;
    // The X library SDL has loaded: asked for by name without loading it
    // again, it is the one whose calls the window makes.
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    auto* setExitHandler = reinterpret_cast<decltype(&XSetIOErrorExitHandler)>(::dlsym(x11, "XSetIOErrorExitHandler"));
    auto* setIOErrorHandler = reinterpret_cast<decltype(&XSetIOErrorHandler)>(::dlsym(x11, "XSetIOErrorHandler"));
    auto* setErrorHandler = reinterpret_cast<decltype(&XSetErrorHandler)>(::dlsym(x11, "XSetErrorHandler"));
    // The library stays loaded with SDL's video, which holds it too.
    ::dlclose(x11);
    if (setExitHandler == nullptr || setIOErrorHandler == nullptr || setErrorHandler == nullptr)
        return;
    gWatched = info.info.x11.display;
    setExitHandler(gWatched, noteLoss, nullptr);
    gSetIOErrorHandler = setIOErrorHandler;
    gPrevious = setIOErrorHandler(quietIOError);
    gSetErrorHandler = setErrorHandler;
    gPreviousError = setErrorHandler(quietGoneWindow);
#else
    (void)window;
#endif
}

DisplayLossWatch::~DisplayLossWatch()
{
#if defined(SDL_VIDEO_DRIVER_X11)
    // The exit handler goes with the display, which SDL closes.
    if (gSetIOErrorHandler != nullptr)
        gSetIOErrorHandler(gPrevious);
    if (gSetErrorHandler != nullptr)
        gSetErrorHandler(gPreviousError);
    gSetErrorHandler = nullptr;
    gPreviousError = nullptr;
    gSetIOErrorHandler = nullptr;
    gPrevious = nullptr;
    gWatched = nullptr;
#endif
}

bool DisplayLossWatch::lost() const { return gLost.load(); }

} // namespace tallybot
