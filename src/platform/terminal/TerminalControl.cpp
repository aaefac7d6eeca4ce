/*
 * Puts the terminal into raw mode on the alternate screen and brings it back on leaving, stopping,
 * or crashing. Signal handlers only set flags and write a byte to a pipe; the program waits on
 * wakeFd, empties it with drainWake and collects the flags with takeEvents. This state is global
 * because handlers receive no object, so only one TerminalControl can exist at a time.
 */
#include "platform/terminal/TerminalControl.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tallybot {

namespace {

// What the handlers share with the program: flags, the wake pipe, and what
// the crash handler needs to restore the terminal.
volatile std::sig_atomic_t gTerminate = 0;
volatile std::sig_atomic_t gSuspend = 0;
volatile std::sig_atomic_t gContinue = 0;
volatile std::sig_atomic_t gResize = 0;
// Set while the terminal is in the game's mode; leave and onCrash restore it only then.
volatile std::sig_atomic_t gEntered = 0;
int gWakePipe[2] = {-1, -1};
struct termios gSaved;

// Back to the main screen with the cursor, colours and line wrapping as usual.
constexpr char LeaveSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
// Alternate screen, line wrapping off, cursor hidden; LeaveSequence undoes all three.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l";

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int OtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
// Sizes gPrevious and must equal the summed lengths of the three lists above, or forEachSignal
// would index past its end.
constexpr int SignalCount = 4 + 7 + 3;

struct sigaction gPrevious[SignalCount];

void writeAllRaw(const char* data, std::size_t size)
{
    // Carries on after partial writes and interruptions. When the output is full it waits up to
    // 100 ms at a time and tries again; any other error drops the rest.
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void onSignal(int sig)
{
    // The handler can run between a failed call and the reading of its errno, so its own write
    // must not change the value.
    const int savedErrno = errno;
    switch (sig) {
    case SIGTSTP: gSuspend = 1; break;
    case SIGCONT: gContinue = 1; break;
    case SIGWINCH: gResize = 1; break;
    default:
        // The first ending signal is the one kept; later ones do not replace it.
        if (gTerminate == 0)
            gTerminate = sig;
        break;
    }
    if (gWakePipe[1] >= 0) {
        const char byte = 0;
        // The pipe does not block. If it is full the byte is lost harmlessly, since the bytes
        // already in it wake the reader.
        [[maybe_unused]] const ssize_t n = ::write(gWakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// Only async-signal-safe calls: write and tcsetattr, then the signal again
// with its default action (the handler was reset on entry).
void onCrash(int sig)
{
    if (gEntered) {
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, LeaveSequence, sizeof LeaveSequence - 1);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
        gEntered = 0;
    }
    ::raise(sig);
}

void install(int index, int sig, void (*handler)(int), int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(sig, &action, &gPrevious[index]);
}

template <typename F>
void forEachSignal(F f)
{
    // The index names a slot in gPrevious, so installing and restoring must walk the lists in the
    // same order.
    int index = 0;
    for (int sig : EndingSignals)
        f(index++, sig, false);
    for (int sig : OtherSignals)
        f(index++, sig, false);
    for (int sig : CrashSignals)
        f(index++, sig, true);
}

void setFlags(int fd, int fdFlags, int statusFlags)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | fdFlags);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | statusFlags);
}

} // namespace

bool terminalSize(int& rows, int& columns)
{
    // A size of zero counts as unknown, and the caller's variables are then left as they were.
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    rows = ws.ws_row;
    columns = ws.ws_col;
    return true;
}

TerminalControl::TerminalControl()
{
    // Saved before the handlers go in, because enter, leave and onCrash all work from gSaved.
    if (::tcgetattr(STDIN_FILENO, &gSaved) != 0)
        throw std::runtime_error(std::string("cannot read the terminal's settings: ") + std::strerror(errno));
    if (::pipe(gWakePipe) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    // A non-blocking read end lets drainWake stop when the pipe is empty, and a non-blocking write
    // end keeps onSignal from hanging.
    for (int fd : gWakePipe)
        setFlags(fd, FD_CLOEXEC, O_NONBLOCK);
    gTerminate = 0;
    gSuspend = 0;
    gContinue = 0;
    gResize = 0;
    forEachSignal([](int index, int sig, bool crash) {
        if (crash)
            install(index, sig, onCrash, SA_RESETHAND | SA_NODEFER);
        else
            install(index, sig, onSignal, SA_RESTART);
    });
}

TerminalControl::~TerminalControl()
{
    leave();
    // The old handlers return before the pipe closes, so onSignal cannot write to a closed
    // descriptor.
    forEachSignal([](int index, int sig, bool) { ::sigaction(sig, &gPrevious[index], nullptr); });
    for (int& fd : gWakePipe) {
        ::close(fd);
        fd = -1;
    }
}

void TerminalControl::enter()
{
    struct termios raw = gSaved;
    // Without ICRNL, Enter arrives as 13 rather than 10; without IXON, Ctrl-S and Ctrl-Q arrive as
    // keys.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG stays: Ctrl-C, Ctrl-Z and Ctrl-\ come as signals.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A blocking read returns as soon as one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    // Set before the sequence is written, so a crash halfway through still restores the screen.
    gEntered = 1;
    writeAllRaw(EnterSequence, sizeof EnterSequence - 1);
}

void TerminalControl::leave()
{
    if (!gEntered)
        return;
    writeAllRaw(LeaveSequence, sizeof LeaveSequence - 1);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &gSaved);
    gEntered = 0;
}

TerminalControl::Events TerminalControl::takeEvents()
{
    Events events;
    // Not cleared, unlike the other flags: once an ending signal has come, every later call
    // reports it.
    events.terminate = gTerminate;
    if (gSuspend) {
        gSuspend = 0;
        events.suspend = true;
    }
    if (gContinue) {
        gContinue = 0;
        enter(); // the shell may have changed the settings while we were stopped
        events.continued = true;
    }
    if (gResize) {
        gResize = 0;
        events.resized = true;
    }
    return events;
}

// Gives the terminal back, stops the process and takes the terminal again once it is continued.
// The call returns only after that.
void TerminalControl::suspend()
{
    leave();
    // Stop as the default action would, with the terminal the user's.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    struct sigaction ours;
    ::sigaction(SIGTSTP, &action, &ours);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
    // The continue signal that woke us has set this flag; enter below does its work, so takeEvents
    // need not repeat it.
    gContinue = 0;
    enter();
}

int TerminalControl::wakeFd() const { return gWakePipe[0]; }

void TerminalControl::drainWake()
{
    char buffer[64];
    while (::read(gWakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void TerminalControl::write(const std::string& bytes) { writeAllRaw(bytes.data(), bytes.size()); }

} // namespace tallybot
