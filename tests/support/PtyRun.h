#pragma once
// A program in a pseudo-terminal: its output read as it comes, keys and
// signals sent to it, the terminal's settings compared before and after.
// It runs in a scratch directory of its own, removed when the run is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/HeadlessRun.h"

namespace tallybot::testing {

using Clock = std::chrono::steady_clock;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment that runs the game's clock rate times as fast as real time.
inline Environment clockRate(double rate)
{
    return {{"TALLYBOT_TEST_CLOCK_RATE", std::to_string(rate)}};
}

// A clock rate at which a whole game played standing still (the monsters
// take the three lives in some 80 s of game time) is over in a fifth of a
// second.
constexpr double StandStillRate = 400;

// The frame the terminal host writes ends with the end of a synchronised update.
constexpr std::string_view FrameEnd = "\x1b[?2026l";

// What a terminal would show of the program's output: the text of every
// cell, following the cursor moves, erases and line ends the renderer
// writes.  Colours, modes and character set switches are passed over, so
// two screens compare equal when they show the same glyphs.
class TerminalModel {
public:
    TerminalModel(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns), " ")
    {
    }

    void feed(std::string_view bytes)
    {
        pending_.append(bytes);
        std::size_t i = 0;
        while (i < pending_.size()) {
            const std::size_t used = step(std::string_view(pending_).substr(i));
            if (used == 0)
                break; // a sequence cut short: the rest comes with the next bytes
            i += used;
        }
        pending_.erase(0, i);
    }

    // Row r (1-based), its cells' text joined.
    std::string row(int r) const
    {
        std::string out;
        for (int c = 1; c <= columns_; ++c)
            out += cells_[index(r, c)];
        return out;
    }
    // The title the output set last (OSC 0 or 2).
    const std::string& title() const { return title_; }
    // Every row, each ended by a line feed.
    std::string text() const
    {
        std::string out;
        for (int r = 1; r <= rows_; ++r)
            out += row(r) + "\n";
        return out;
    }

private:
    std::size_t index(int r, int c) const { return static_cast<std::size_t>((r - 1) * columns_ + (c - 1)); }
    void clampCursor()
    {
        row_ = std::clamp(row_, 1, rows_);
        column_ = std::clamp(column_, 1, columns_);
    }

    // Takes one character, control or sequence from the front of the
    // bytes; how many bytes it took, or 0 when they end inside it.
    std::size_t step(std::string_view b)
    {
        const auto ch = static_cast<unsigned char>(b[0]);
        if (ch == 0x1b) {
            if (b.size() < 2)
                return 0;
            if (b[1] == '[')
                return controlSequence(b);
            if (b[1] == '(' || b[1] == ')')
                return b.size() < 3 ? 0 : 3; // a character set designated
            if (b[1] == ']')
                return operatingSystemCommand(b);
            if (b[1] == '7') { // DECSC: the cursor kept
                savedRow_ = row_;
                savedColumn_ = column_;
            } else if (b[1] == '8') { // DECRC: and put back
                row_ = savedRow_;
                column_ = savedColumn_;
            }
            return 2;
        }
        if (ch == '\r') {
            column_ = 1;
            return 1;
        }
        if (ch == '\n') {
            ++row_;
            clampCursor();
            return 1;
        }
        if (ch == '\b') {
            --column_;
            clampCursor();
            return 1;
        }
        if (ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch < 0xc0))
            return 1; // BEL, SO, SI, CAN, a stray continuation byte: nothing to show
        std::size_t length = 1;
        if (ch >= 0xf0)
            length = 4;
        else if (ch >= 0xe0)
            length = 3;
        else if (ch >= 0xc0)
            length = 2;
        if (b.size() < length)
            return 0;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(b[i]) & 0xc0) != 0x80)
                return i; // a character cut short: dropped
        cells_[index(row_, column_)] = std::string(b.substr(0, length));
        if (column_ < columns_)
            ++column_; // no autowrap: the last column is written over
        return length;
    }

    // OSC ... BEL or ST: the title it sets kept, nothing shown.
    std::size_t operatingSystemCommand(std::string_view b)
    {
        const std::size_t bel = b.find('\a', 2);
        const std::size_t st = b.find("\x1b\\", 2);
        const std::size_t end = std::min(bel, st);
        if (end == std::string_view::npos)
            return 0;
        const std::string_view body = b.substr(2, end - 2);
        if (body.rfind("0;", 0) == 0 || body.rfind("2;", 0) == 0)
            title_ = std::string(body.substr(2));
        return end + (end == bel ? 1 : 2);
    }

    std::size_t controlSequence(std::string_view b)
    {
        std::size_t end = 2;
        while (end < b.size() && (static_cast<unsigned char>(b[end]) < 0x40 || b[end] > 0x7e)) {
            // As a terminal does: CAN or SUB ends a sequence unfinished, ESC
            // begins the next one.
            if (b[end] == 0x18 || b[end] == 0x1a)
                return end + 1;
            if (b[end] == 0x1b)
                return end;
            ++end;
        }
        if (end >= b.size())
            return 0;
        const std::string params(b.substr(2, end - 2));
        std::vector<int> n;
        if (params.empty() || params[0] != '?') {
            std::size_t at = 0;
            while (at <= params.size()) {
                const std::size_t semi = std::min(params.find(';', at), params.size());
                n.push_back(semi > at ? std::atoi(params.substr(at, semi - at).c_str()) : 0);
                at = semi + 1;
            }
        }
        const auto arg = [&n](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
        switch (b[end]) {
        case 'H':
        case 'f':
            row_ = arg(0);
            column_ = arg(1);
            break;
        case 'G': column_ = arg(0); break;
        case 'C': column_ += arg(0); break;
        case 'D': column_ -= arg(0); break;
        case 'A': row_ -= arg(0); break;
        case 'B': row_ += arg(0); break;
        case 'J':
            if (!n.empty() && n[0] == 2)
                std::fill(cells_.begin(), cells_.end(), " ");
            break;
        case 't': // XTWINOPS: 22 keeps the title on a stack, 23 takes it back
            if (!n.empty() && n[0] == 22)
                titles_.push_back(title_);
            if (!n.empty() && n[0] == 23 && !titles_.empty()) {
                title_ = titles_.back();
                titles_.pop_back();
            }
            break;
        default: break; // colours, modes
        }
        clampCursor();
        return end + 1;
    }

    int rows_;
    int columns_;
    std::vector<std::string> cells_;
    int row_ = 1;
    int column_ = 1;
    int savedRow_ = 1;
    int savedColumn_ = 1;
    std::string title_;
    std::vector<std::string> titles_;
    std::string pending_;
};

// A screen's text with the power pellets (" 50 ") left blank: they blink
// in the terminal's real time, which runs on while the game's clock stands
// still, so their phase says nothing about the game.
inline std::string withoutPellets(std::string text)
{
    for (std::size_t at = text.find(" 50 "); at != std::string::npos; at = text.find(" 50 ", at))
        text.replace(at, 4, "    ");
    return text;
}

class PtyRun {
public:
    PtyRun(int rows, int columns) : scratch_("pty")
    {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
        ::tcgetattr(slave_, &before);
    }

    ~PtyRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // The game with --no-sound and the given options.
    void start(const char* term = "xterm-256color", std::vector<std::string> options = {},
               const Environment& env = {})
    {
        std::vector<std::string> argv{TALLYBOT_BINARY, "--no-sound"};
        argv.insert(argv.end(), options.begin(), options.end());
        startCommand(argv, term, env);
    }

    // Any program as the pty's session leader, in the scratch directory,
    // with the variables of env set; the game's clock keeps to real time
    // unless env says otherwise.
    void startCommand(const std::vector<std::string>& argv, const char* term = "xterm-256color",
                      const Environment& env = {})
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setsid();
            if (controllingTerminal_)
                ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
            ::close(master_);
            ::close(slave_);
            if (::chdir(scratch_.path().c_str()) != 0)
                ::_exit(120);
            ::setenv("TERM", term, 1);
            ::unsetenv("NO_COLOR");
            ::unsetenv("COLORTERM");
            ::unsetenv("TALLYBOT_TEST_CLOCK_RATE");
            // The player's table lands in the scratch directory too, in the
            // data directory of a home there.
            ::unsetenv("TALLYBOT_SCORE_FILE");
            ::unsetenv("XDG_DATA_HOME");
            ::setenv("HOME", scratch_.path().c_str(), 1);
            // A UTF-8 locale whatever the machine's, so that the screen is drawn
            // with the PC's glyphs unless a test asks for another.
            ::setenv("LANG", "C.UTF-8", 1);
            ::unsetenv("LC_ALL");
            ::unsetenv("LC_CTYPE");
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execvp(args[0], args.data());
            ::_exit(121);
        }
    }

    // The program started next runs in a session of its own without a
    // controlling terminal, as under setsid(1): the pty is only its
    // standard input and output, and its signal keys reach it as bytes.
    void withoutControllingTerminal() { controllingTerminal_ = false; }

    // Reads output until the text has come (after from), or the time is up.
    bool readUntil(const std::string& text, std::size_t from = 0, double seconds = 10)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (output.find(text, from) == std::string::npos) {
            if (Clock::now() > end)
                return false;
            if (!readSome(50))
                if (exited())
                    return output.find(text, from) != std::string::npos;
        }
        return true;
    }

    // Reads output for a while, whatever comes.
    void readFor(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end)
            readSome(10);
    }

    // Reads until the end of a frame written after what has come so far;
    // where that frame ends in the output, or npos when none came in time.
    std::size_t readNextFrame(double seconds = 5)
    {
        const std::size_t from = output.size();
        if (!readUntil(std::string(FrameEnd), from, seconds))
            return std::string::npos;
        return output.find(FrameEnd, from) + FrameEnd.size();
    }

    // Waits for the program to end, reading what it writes; its wait status.
    int waitExit(double seconds = 10)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            readSome(20);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (readSome(0)) {
                }
                return status;
            }
        }
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    // Waits for the program to end without reading what it writes, so that
    // output it has not yet written stays unwritten; its wait status, or -1
    // when it is still running when the time is up.
    int waitExitUnread(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            ::usleep(5000);
        } while (Clock::now() < end);
        return -1;
    }

    pid_t pid() const { return pid_; }

    void send(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void signal(int sig) { ::kill(pid_, sig); }
    void resize(int rows, int columns)
    {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    termios settings() const
    {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // The pty's device name, for programs that look at it from outside.
    std::string deviceName() const { return ::ttyname(slave_) ? ::ttyname(slave_) : ""; }

    // A file in the scratch directory the program runs in.
    std::string file(const std::string& name) const { return scratch_ / name; }
    // Where the game keeps the player's table when nothing else is named.
    std::string playerTable() const { return scratch_ / ".local/share/tallybot/TALLYBOT.SCO"; }

    termios before{};
    std::string output;

private:
    bool exited()
    {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG | WNOWAIT) == pid_;
    }

    bool readSome(int timeoutMs)
    {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
            return false;
        char buffer[8192];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    ScratchDir scratch_;
    bool controllingTerminal_ = true;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

inline void expectSameSettings(const termios& a, const termios& b)
{
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

} // namespace tallybot::testing
