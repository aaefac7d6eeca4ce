#include "hosts/terminal/TerminalControl.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/EndRequest.h"

namespace tallybot {

namespace {

// What the handlers share with the program: flags (the signal that asks the
// program to end is noted as every host notes it: platform/EndRequest.h),
// the wake pipe, and what the crash handler needs to restore the terminal.
volatile std::sig_atomic_t gSuspend = 0;
volatile std::sig_atomic_t gContinue = 0;
volatile std::sig_atomic_t gResize = 0;
volatile std::sig_atomic_t gEntered = 0;
// A write was given up part way, so the terminal may be in the middle of an
// escape sequence: the next bytes begin by cancelling it.
volatile std::sig_atomic_t gCutShort = 0;
int gWakePipe[2] = {-1, -1};
// The byte that stands for Ctrl-C on a terminal that sends no signals, or -1.
int gInterruptByte = -1;
// Where the output goes: the terminal opened again, as a file description
// of the program's own that never blocks, so that a terminal that takes no
// more cannot hold the program past a signal; standard output itself (which
// may block) when the terminal cannot be opened again.
int gOut = STDOUT_FILENO;
struct termios gSaved;

// Back to the main screen with the cursor, colours and line wrapping as usual.
constexpr char LeaveSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
// What the way out writes: the terminal's normal character set first (when
// the screen is drawn with its line-drawing set), then LeaveSequence.  Kept
// in a fixed buffer, so that the crash handler can write it; set up by the
// constructor.
char gLeave[160];
std::size_t gLeaveLength = 0;
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l";
// CAN: ends an escape sequence that was cut short, and shows nothing.
constexpr char CancelSequence[] = "\x18";

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int OtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int SignalCount = 4 + 7 + 3;

struct sigaction gPrevious[SignalCount];

bool signalPending() { return endingSignal() != 0 || gSuspend != 0; }

long long millisecondsNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes the bytes to the terminal, waiting while it takes no more.  Gives
// up when patienceMs milliseconds (-1: no limit) pass without a byte taken,
// when the terminal fails or, with yieldToSignals, as soon as a signal asks
// the program to end or stop.  True when every byte was written.
bool writeOut(const char* data, std::size_t size, int patienceMs, bool yieldToSignals)
{
    bool began = false;
    const auto giveUp = [&began] {
        if (began)
            gCutShort = 1;
        return false;
    };
    if (gCutShort && size > 0) {
        gCutShort = 0;
        if (!writeOut(CancelSequence, sizeof CancelSequence - 1, patienceMs, yieldToSignals)) {
            gCutShort = 1;
            return false;
        }
    }
    long long lastTaken = millisecondsNow();
    while (size > 0) {
        if (yieldToSignals && signalPending())
            return giveUp();
        // Wait until the terminal takes bytes, or a signal comes through the
        // wake pipe.  The wait comes first, so that a descriptor that
        // blocks is written only when the terminal has room.
        int timeout = -1;
        if (patienceMs >= 0) {
            timeout = static_cast<int>(patienceMs - (millisecondsNow() - lastTaken));
            if (timeout <= 0)
                return giveUp();
        }
        pollfd fds[2] = {{gOut, POLLOUT, 0}, {gWakePipe[0], POLLIN, 0}};
        const nfds_t count = yieldToSignals && gWakePipe[0] >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            return giveUp();
        if (count == 2 && (fds[1].revents & POLLIN)) {
            // The signal's flags stay for takeEvents; the host looks at
            // them before it next sleeps (eventsPending).
            char buffer[64];
            while (::read(gWakePipe[0], buffer, sizeof buffer) > 0) {
            }
        }
        if (ready <= 0 || fds[0].revents == 0)
            continue;
        const ssize_t n = ::write(gOut, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return giveUp(); // the terminal has gone
        }
        began = began || n > 0;
        data += n;
        size -= static_cast<std::size_t>(n);
        lastTaken = millisecondsNow();
    }
    return true;
}

// The terminal again, opened for writing on a description that does not block.
int openOutput()
{
    const char* name = ::ttyname(STDOUT_FILENO);
    if (name == nullptr)
        return STDOUT_FILENO;
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return STDOUT_FILENO;
    if (!::isatty(fd)) {
        ::close(fd);
        return STDOUT_FILENO;
    }
    return fd;
}

void onSignal(int sig)
{
    const int savedErrno = errno;
    switch (sig) {
    case SIGTSTP: gSuspend = 1; break;
    case SIGCONT: gContinue = 1; break;
    case SIGWINCH: gResize = 1; break;
    default: noteEndingSignal(sig); break;
    }
    if (gWakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(gWakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// Only async-signal-safe calls: write and tcsetattr, then the signal again
// with its default action (the handler was reset on entry).  What the
// terminal does not take at once is left unwritten.
void onCrash(int sig)
{
    if (gEntered) {
        if (gCutShort) {
            [[maybe_unused]] const ssize_t c = ::write(gOut, CancelSequence, sizeof CancelSequence - 1);
        }
        [[maybe_unused]] const ssize_t n = ::write(gOut, gLeave, gLeaveLength);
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
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    rows = ws.ws_row;
    columns = ws.ws_col;
    return true;
}

TerminalControl::TerminalControl()
{
    if (::tcgetattr(STDIN_FILENO, &gSaved) != 0)
        throw std::runtime_error(std::string("cannot read the terminal's settings: ") + std::strerror(errno));
    if (::pipe(gWakePipe) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    for (int fd : gWakePipe)
        setFlags(fd, FD_CLOEXEC, O_NONBLOCK);
    gOut = openOutput();
    setNormalCharset({});
    gCutShort = 0;
    gSuspend = 0;
    gContinue = 0;
    gResize = 0;
    forEachSignal([](int index, int sig, bool crash) {
        if (crash)
            install(index, sig, onCrash, SA_RESETHAND | SA_NODEFER);
        else
            install(index, sig, onSignal, SA_RESTART);
    });
    // Without a controlling terminal (under setsid) the terminal sends no
    // signals: its interrupt character comes as a byte.
    gInterruptByte = ::tcgetsid(STDIN_FILENO) == ::getsid(0) ? -1 : static_cast<unsigned char>(gSaved.c_cc[VINTR]);
}

TerminalControl::~TerminalControl()
{
    leave();
    forEachSignal([](int index, int sig, bool) { ::sigaction(sig, &gPrevious[index], nullptr); });
    for (int& fd : gWakePipe) {
        ::close(fd);
        fd = -1;
    }
    if (gOut != STDOUT_FILENO)
        ::close(gOut);
    gOut = STDOUT_FILENO;
}

void TerminalControl::enter()
{
    struct termios raw = gSaved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG stays: Ctrl-C, Ctrl-Z and Ctrl-\ come as signals.  Not on a
    // terminal that is not the controlling one, which would swallow them
    // and signal nobody: there Ctrl-C comes as its byte (see interrupts).
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    if (gInterruptByte >= 0)
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // At once: output already written was processed as it was written, and
    // waiting for it to drain would wait for ever on a terminal that has
    // stopped taking it.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    gEntered = 1;
    writeOut(EnterSequence, sizeof EnterSequence - 1, -1, true);
}

void TerminalControl::leave()
{
    if (!gEntered)
        return;
    // The way out never waits long for a terminal that takes nothing: the
    // settings are restored whatever became of the sequence.
    writeOut(gLeave, gLeaveLength, TerminalControl::LeavePatienceMs, false);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
    gEntered = 0;
}

void TerminalControl::setNormalCharset(const std::string& bytes)
{
    // A longer string than any terminal's is left out: the frames end in
    // the normal set all the same.
    const std::string leave = (bytes.size() < sizeof gLeave - sizeof LeaveSequence ? bytes : std::string()) +
                              LeaveSequence;
    std::memcpy(gLeave, leave.data(), leave.size());
    gLeaveLength = leave.size();
}

TerminalControl::Events TerminalControl::takeEvents()
{
    Events events;
    events.terminate = endingSignal();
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

bool TerminalControl::endOrStopPending() const { return signalPending(); }

bool TerminalControl::eventsPending() const { return endingSignal() != 0 || gSuspend || gContinue || gResize; }

bool TerminalControl::interrupts(std::string_view input)
{
    return gInterruptByte >= 0 && gInterruptByte != _POSIX_VDISABLE &&
           input.find(static_cast<char>(gInterruptByte)) != std::string_view::npos;
}

bool TerminalControl::write(const std::string& bytes, int patienceMs)
{
    return writeOut(bytes.data(), bytes.size(), patienceMs, true);
}

} // namespace tallybot
