#include "hosts/terminal/TerminalHost.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <poll.h>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "hosts/terminal/TerminalTitle.h"
#include "pc/Timer.h"
#include "pc/Vga.h"

namespace tallybot {

namespace {

constexpr int NeededRows = 24;
constexpr int NeededColumns = 80;
// The row under the game's 24 that a status line takes, where there is one.
constexpr int StatusRow = NeededRows + 1;

} // namespace

TerminalHost::TerminalHost(const DisplaySetup& setup, double clockRate)
    : setup_(setup), renderer_(setup.depth, TextScreen::Rows, setup.charset),
      clock_(clockRate > 0 && std::isfinite(clockRate) ? clockRate : 1)
{
    // Every frame ends in the normal character set; the way out makes sure
    // of it even after a frame cut short.
    TerminalControl::setNormalCharset(renderer_.normalCharset());
    control_.enter();
    updateSize();
}

TerminalHost::~TerminalHost()
{
    control_.leave();
    if (!exitNote_.empty())
        std::fprintf(stderr, "%s\n", exitNote_.c_str());
}

double TerminalHost::now() { return clock_.gameAt(realNow()); }

void TerminalHost::showAside(const std::string& title, bool terminalHasTitle,
                             std::function<std::string(double)> status)
{
    if (terminalHasTitle && !title.empty()) {
        title_ = title;
        // The title kept goes back with the bytes written first on every
        // way out, a crash's included.
        TerminalControl::setNormalCharset(renderer_.normalCharset() + titleRestore());
        TerminalControl::write(titleSequence(title_));
    }
    status_ = std::move(status);
    updateSize(); // the screen gives up its 25th row to the status line
}

void TerminalHost::sleepUntil(double t) { wait(t, false); }

void TerminalHost::waitForKey() { wait(std::nullopt, true); }

bool TerminalHost::readKey(std::string& key)
{
    handleEvents();
    readInput();
    return keys_ && keys_->take(key);
}

void TerminalHost::wait(std::optional<double> until, bool forKey)
{
    for (int round = 0;; ) {
        handleEvents();
        readInput();
        // While the clock stands still the game waits on, for time and keys.
        const bool running = !clock_.stopped();
        if (running && forKey && keys_ && !keys_->empty())
            return;
        const double real = realNow();
        if (running && until && clock_.gameAt(real) >= *until)
            return;
        // The first time round the screen is the game's new frame; later
        // rounds only look again after a key, a signal or the blink.
        present(real, round++ == 0);

        // Everything below is in real seconds.
        double wake = until ? clock_.realAt(*until) : std::numeric_limits<double>::infinity();
        if (!tooSmall_ && renderer_.blinking())
            wake = std::min(wake, blink_.lateChange());
        if (!tooSmall_ && statusFits_)
            wake = std::min(wake, clock_.realAt(std::floor(clock_.gameAt(real)) + 1));
        if (decoder_.pending())
            wake = std::min(wake, decoder_.deadline());
        int timeout = -1;
        if (wake != std::numeric_limits<double>::infinity())
            timeout = static_cast<int>(std::clamp(std::ceil((wake - real) * 1000.0), 0.0, 3600000.0));

        if (control_.eventsPending())
            continue; // a signal came while the screen was written
        // A wait for time alone leaves the keys in the terminal until it is
        // over: the game takes them only when it next asks, so waking for
        // each as it comes would cost a wake-up and change nothing.  A key
        // ends a wait for keys, and while the clock stands still there is
        // no end in sight, so then the keys are watched as they come.
        const bool watchKeys = forKey || !running || !until;
        pollfd fds[2] = {{control_.wakeFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, watchKeys ? 2 : 1, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN))
            control_.drainWake();
    }
}

void TerminalHost::handleEvents()
{
    const TerminalControl::Events events = control_.takeEvents();
    if (events.terminate != 0)
        throw ProgramExit{128 + events.terminate, {}};
    const bool wasHidden = tooSmall_;
    if (events.suspend) {
        // The terminal is left showing the game as it stops, and no game
        // time passes while the process is stopped.
        present(realNow(), false, TerminalControl::LeavePatienceMs);
        clock_.stop(realNow());
        control_.suspend(); // which puts the title back, as every way out does
        if (!title_.empty())
            TerminalControl::write(titleSequence(title_));
    }
    if (events.suspend || events.continued) {
        renderer_.invalidate();
        updateSize();
    } else if (events.resized) {
        updateSize();
    } else {
        return;
    }
    // Back in view, the game is shown as it stood before it goes on.
    if (!tooSmall_ && (events.suspend || events.continued || wasHidden))
        present(realNow(), false);
}

void TerminalHost::readInput()
{
    std::vector<std::string> decoded;
    for (int round = 0; round < 64; ++round) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            break;
        // Keys typed after Ctrl-C or Ctrl-Z are the shell's: the signal came
        // before them, and is noted by now.
        if (control_.endOrStopPending())
            break;
        if ((fd.revents & POLLIN) == 0) {
            if (fd.revents & (POLLHUP | POLLERR | POLLNVAL))
                throw ProgramExit{128 + SIGHUP, {}}; // the terminal has gone
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw ProgramExit{128 + SIGHUP, {}};
        }
        if (n == 0)
            throw ProgramExit{128 + SIGHUP, {}};
        if (TerminalControl::interrupts(std::string_view(buffer, static_cast<std::size_t>(n))))
            throw ProgramExit{128 + SIGINT, {}};
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), realNow(), decoded);
    }
    if (decoder_.pending())
        decoder_.expire(realNow(), decoded);
    for (const std::string& k : decoded)
        if (keys_)
            keys_->put(k); // a key that finds the buffer full is lost
}

void TerminalHost::present(double realTime, bool withFrame, int patienceMs)
{
    std::string out;
    const bool blinkOn = blink_.shown(realTime, withFrame);
    if (!tooSmall_ && screen_ != nullptr)
        out = renderer_.render(*screen_, blinkOn, cursorVisible_);
    if (!tooSmall_ && statusFits_) {
        std::string line = status_(clock_.gameAt(realTime)).substr(0, NeededColumns);
        if (line.empty())
            line = " ";
        if (line != statusShown_) {
            // Written where the screen's cursor and pen come back after
            // (DECSC, DECRC), so that the next frame finds them as it left them.
            out += "\x1b[?2026h\x1b" "7\x1b[" + std::to_string(renderer_.top() + StatusRow) + ";" +
                   std::to_string(renderer_.left() + 1) + "H\x1b[0m" + line +
                   "\x1b[K\x1b" "8\x1b[?2026l";
            statusShown_ = line;
        }
    }
    out.append(bellsDue_, '\a');
    bellsDue_ = 0;
    // A frame cut short by a signal leaves the terminal showing part of
    // it: the next one is drawn whole.
    if (!out.empty() && !TerminalControl::write(out, patienceMs)) {
        renderer_.invalidate();
        statusShown_.clear();
    }
}

void TerminalHost::updateSize()
{
    int rows = NeededRows;
    int columns = NeededColumns;
    terminalSize(rows, columns);
    tooSmall_ = rows < NeededRows || columns < NeededColumns;
    // The game stands still, its clock with it, while it cannot be seen.
    if (tooSmall_)
        clock_.stop(realNow());
    else
        clock_.start(realNow());
    // The 25th row, which the game never writes, is shown where it fits,
    // unless a status line takes it.
    statusFits_ = status_ && rows >= StatusRow;
    const int view = rows >= TextScreen::Rows && !status_ ? TextScreen::Rows : NeededRows;
    if (view != renderer_.rows())
        renderer_ = ScreenRenderer(setup_.depth, view, setup_.charset);
    // In a larger window the screen sits in its middle, the rest cleared.
    renderer_.setOrigin((rows - view) / 2, (columns - NeededColumns) / 2);
    renderer_.invalidate();
    statusShown_.clear();
    if (tooSmall_)
        showEnlargeRequest(rows, columns);
}

void TerminalHost::showEnlargeRequest(int rows, int columns)
{
    const std::string lines[2] = {
        "Please enlarge the window",
        "to 80x24 (now " + std::to_string(columns) + "x" + std::to_string(rows) + ")",
    };
    std::string out = "\x1b[?2026h\x1b[0m\x1b[2J";
    const int top = std::max(1, (rows - 2) / 2 + 1);
    for (int i = 0; i < 2 && top + i <= rows; ++i) {
        const std::string text = lines[i].substr(0, static_cast<std::size_t>(std::max(columns, 1)));
        const int column = std::max(1, (columns - static_cast<int>(text.size())) / 2 + 1);
        out += "\x1b[" + std::to_string(top + i) + ";" + std::to_string(column) + "H" + text;
    }
    out += "\x1b[?2026l";
    TerminalControl::write(out);
}

} // namespace tallybot
