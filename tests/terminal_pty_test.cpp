// The real binary in a pseudo-terminal: it takes the terminal over, shows
// the title, answers resizes, and gives the terminal back exactly as it was
// however it is ended.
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

namespace {

using Clock = std::chrono::steady_clock;

class PtyRun {
public:
    PtyRun(int rows, int columns)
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

    void start(const char* term = "xterm-256color")
    {
        char dir[] = "/tmp/tallybot-pty-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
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
            if (::chdir(dir) != 0)
                ::_exit(120);
            ::setenv("TERM", term, 1);
            ::unsetenv("NO_COLOR");
            ::unsetenv("COLORTERM");
            ::execl(TALLYBOT_BINARY, TALLYBOT_BINARY, "--no-sound", static_cast<char*>(nullptr));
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

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

void expectSameSettings(const termios& a, const termios& b)
{
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

struct Ending {
    const char* what;
    int byte;   // sent as a key, or 0
    int signal; // sent as a signal, or 0
    int status;
};

TEST(TerminalPty, EveryWayOutRestoresTheTerminal)
{
    const Ending endings[] = {
        {"Ctrl-C", 3, 0, 130},
        {"SIGTERM", 0, SIGTERM, 143},
        {"SIGHUP", 0, SIGHUP, 129},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        PtyRun run(25, 80);
        run.start();
        ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...")) << run.output;
        EXPECT_NE(run.output.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
        EXPECT_EQ(run.settings().c_lflag & (ICANON | ECHO), 0u) << "raw while playing";
        EXPECT_NE(run.settings().c_lflag & ISIG, 0u);
        if (e.byte)
            run.send(std::string(1, static_cast<char>(e.byte)));
        else
            run.signal(e.signal);
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), e.status);
        expectSameSettings(run.settings(), run.before);
        const std::size_t leave = run.output.rfind("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos) << "back to the main screen";
        const std::size_t shown = run.output.rfind("\x1b[?25h");
        EXPECT_NE(shown, std::string::npos);
        EXPECT_GT(run.output.rfind("\x1b[0m"), run.output.rfind("\x1b[?2026h")) << "colours reset after the last frame";
    }
}

TEST(TerminalPty, ResizeAsksForRoomThenShowsTheGameAgain)
{
    PtyRun run(24, 80);
    run.start("xterm");
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents..."));
    const std::size_t mark = run.output.size();
    run.resize(20, 60);
    ASSERT_TRUE(run.readUntil("Please enlarge the window", mark)) << run.output.substr(mark);
    EXPECT_NE(run.output.find("60x20", mark), std::string::npos);
    const std::size_t mark2 = run.output.size();
    run.resize(30, 100);
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...", mark2)) << run.output.substr(mark2);
    run.send("\x03");
    EXPECT_EQ(WEXITSTATUS(run.waitExit()), 130);
    expectSameSettings(run.settings(), run.before);
}

TEST(TerminalPty, TooSmallATerminalIsRefused)
{
    PtyRun run(20, 70);
    run.start();
    const int status = run.waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.output.find("70x20"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("80x24"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b["), std::string::npos) << "the terminal was left alone";
    expectSameSettings(run.settings(), run.before);
}

TEST(TerminalPty, WithoutATerminalPointsToHeadless)
{
    char dir[] = "/tmp/tallybot-notty-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err";
    const std::string command = std::string(TALLYBOT_BINARY) + " --no-sound < /dev/null > /dev/null 2> " + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    FILE* f = std::fopen(err.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_NE(std::string(line).find("--headless"), std::string::npos) << line;
}

} // namespace
