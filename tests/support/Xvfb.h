#pragma once
// A virtual X server (Debian's xvfb) for the window's tests, started by the
// test itself on a display number it picks, with DISPLAY pointing at it
// while it runs; and the X client calls a desktop makes to a window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros of common words, which the code under test also uses.
#undef None
#undef Bool
#undef Status

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <utility>
#include <vector>
#include <unistd.h>

namespace tallybot::testing {

// Whether a program is on the PATH.
inline bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Xvfb {
public:
    // Starts Xvfb with one screen of width x height; check running().
    explicit Xvfb(int width = 1600, int height = 1200)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // gone with a test that is killed
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return;
        }
        pid_ = pid;
        // Xvfb writes its display number once it takes connections.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        display_ = ":" + number;
        const char* old = std::getenv("DISPLAY");
        if (old)
            oldDisplay_ = old;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~Xvfb()
    {
        if (oldDisplay_)
            ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // Ends the server at once, as a crash would (DISPLAY stays as it is).
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::optional<std::string> oldDisplay_;
};

// A window manager (Debian's openbox) on the X server of DISPLAY, for what
// only a desktop does to a window: full screen, minimising.  Check running().
class WindowManager {
public:
    WindowManager()
    {
        if (!onPath("openbox"))
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // It manages the screen once a window mapped is shown: a request to
        // map that comes while it starts may go unanswered, so a window of
        // the test's own is mapped until one is.
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr)
            return;
        for (int attempt = 0; attempt < 50 && !running_; ++attempt) {
            const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
            XSelectInput(d, probe, StructureNotifyMask);
            XMapWindow(d, probe);
            XFlush(d);
            for (int i = 0; i < 20 && !running_; ++i) {
                XEvent e;
                while (XCheckTypedWindowEvent(d, probe, ReparentNotify, &e))
                    reparented_ = true;
                running_ = reparented_ && XCheckTypedWindowEvent(d, probe, MapNotify, &e);
                if (!running_)
                    ::usleep(5000);
            }
            XDestroyWindow(d, probe);
            XSync(d, False);
        }
        XCloseDisplay(d);
    }
    ~WindowManager()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
    bool reparented_ = false; // into a frame: the manager has taken the window
};

// In a test: skips it when Debian's xvfb is not installed; fails it when it
// is and does not start.
#define TALLYBOT_START_XVFB(name, ...)                                                                                \
    if (!::tallybot::testing::onPath("Xvfb"))                                                                        \
        GTEST_SKIP() << "Xvfb is not installed (sudo apt-get install xvfb): the window is not tested";              \
    ::tallybot::testing::Xvfb name{__VA_ARGS__};                                                                     \
    ASSERT_TRUE(name.running()) << "Xvfb did not start"

// The window titled title on the X server of DISPLAY, as a desktop sees it:
// found by its name, closed as a window manager's close button does
// (WM_DELETE_WINDOW), hidden (as on another desktop) and shown again.
class XDesktop {
public:
    XDesktop() : display_(XOpenDisplay(nullptr))
    {
        // A window that goes while it is looked at is no error of the test's.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XDesktop()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool open() const { return display_ != nullptr; }

    // The window of that name, or 0: a top-level one, or one a window
    // manager has put into its frame.
    Window find(const std::string& title) { return findUnder(DefaultRootWindow(display_), title, 2); }

    void close(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }
    // What the window shows, as 0xFFRRGGBB pixels (empty when it cannot
    // be read).
    std::vector<std::uint32_t> capture(Window w, int& width, int& height)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a))
            return {};
        width = a.width;
        height = a.height;
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y * width + x)] =
                    0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }
    // A key pressed and let go in the window, sent to it as xdotool's
    // "key --window" sends it.
    void key(Window w, KeySym symbol)
    {
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent e{};
            e.xkey.type = type;
            e.xkey.display = display_;
            e.xkey.window = w;
            e.xkey.root = DefaultRootWindow(display_);
            e.xkey.time = CurrentTime;
            e.xkey.same_screen = True;
            e.xkey.keycode = XKeysymToKeycode(display_, symbol);
            XSendEvent(display_, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(display_);
    }
    // The window's size on the screen.
    std::pair<int, int> size(Window w)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a))
            return {0, 0};
        return {a.width, a.height};
    }
    void hide(Window w)
    {
        XUnmapWindow(display_, w);
        XFlush(display_);
    }
    void show(Window w)
    {
        XMapWindow(display_, w);
        XFlush(display_);
    }

private:
    Window findUnder(Window parent, const std::string& title, int depth)
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
            if (found == 0 && depth > 1)
                found = findUnder(children[i], title, depth - 1);
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* display_;
};

} // namespace tallybot::testing
