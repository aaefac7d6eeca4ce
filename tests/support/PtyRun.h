#pragma once
// A program in a pseudo-terminal: its output read as it comes, keys and
// signals sent to it, the terminal's settings compared before and after.
// It runs in a scratch directory of its own, removed when the run is over.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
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
            ::unsetenv("TALLYBOT_SCORE_FILE"); // the table stays in the scratch directory
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execvp(args[0], args.data());
            ::_exit(121);
        }
    }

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
