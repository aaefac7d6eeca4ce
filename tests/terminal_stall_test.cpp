// A terminal that stops taking output (a stalled connection, a paused
// terminal, a reader that has gone away without closing): the game's next
// write waits, and a signal that ends the game must still end it, with the
// terminal's settings restored.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "hosts/terminal/TerminalControl.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

// How many bytes the process has handed to write() so far.
long long bytesWritten(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "wchar:")
            return value;
    }
    return -1;
}

// With nothing read from the pty, resizes it until the game can write no
// more: each resize between 24 and 25 rows has it draw the whole screen
// again, some hundreds of bytes, while its signal handler writes just one.
bool stallOutput(PtyRun& run)
{
    long long before = bytesWritten(run.pid());
    int quiet = 0;
    for (int i = 0; i < 400 && quiet < 8; ++i) {
        run.resize(24 + i % 2, 80);
        ::usleep(5000);
        const long long now = bytesWritten(run.pid());
        quiet = now - before < 8 ? quiet + 1 : 0;
        before = now;
    }
    return quiet >= 8;
}

// Reads what the pty has for the reader until nothing more comes for a while.
void readFromMaster(int master, std::string& into)
{
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return;
        char buffer[8192];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

struct Ending {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class TerminalStall : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalStall, AnEndingSignalEndsTheGameWhileItsOutputWaits)
{
    const Ending& e = GetParam();
    PtyRun run(25, 80);
    run.start();
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    ASSERT_TRUE(stallOutput(run)) << "the terminal still takes all the game writes";

    run.signal(e.signal);
    const int status = run.waitExitUnread(2);
    ASSERT_NE(status, -1) << "still waiting to write";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), e.status);
    expectSameSettings(run.settings(), run.before);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalStall,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, 143}, Ending{"SIGINT", SIGINT, 130},
                                           Ending{"SIGQUIT", SIGQUIT, 131}, Ending{"SIGHUP", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

// This process's standard input and output on a pty of its own while the
// object lives, for the terminal control to take; master is the other end.
class OwnPty {
public:
    OwnPty()
    {
        if (::openpty(&master, &slave_, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty";
        std::fflush(stdout);
        ::dup2(slave_, STDIN_FILENO);
        ::dup2(slave_, STDOUT_FILENO);
    }
    ~OwnPty()
    {
        std::fflush(stdout);
        ::dup2(savedIn_, STDIN_FILENO);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::close(savedIn_);
        ::close(savedOut_);
        ::close(master);
        ::close(slave_);
    }
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;

    int master = -1;

private:
    int slave_ = -1;
    int savedIn_ = ::dup(STDIN_FILENO);
    int savedOut_ = ::dup(STDOUT_FILENO);
};

// The terminal control of this process on a pty of its own: a write that
// the terminal takes only part of, cut short by a signal, leaves the next
// bytes to cancel the escape sequence it may have left unfinished.
TEST(TerminalStallWrite, AWriteCutShortIsCancelledBeforeTheNextBytes)
{
    const std::string frame(60000, 'x'); // far more than the pty holds
    bool wroteAll = true;
    std::string shown;
    {
        const OwnPty pty;
        const int master = pty.master;
        tallybot::TerminalControl control;
        control.enter();
        // What enter wrote, read so that the frame has the pty to itself.
        readFromMaster(master, shown);
        shown.clear();
        // The signal comes while the write waits for the pty to take more.
        std::thread sender([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), SIGTERM);
        });
        wroteAll = tallybot::TerminalControl::write(frame);
        sender.join();
        readFromMaster(master, shown);
        control.leave();
        readFromMaster(master, shown);
    }

    EXPECT_FALSE(wroteAll);
    const std::size_t cancel = shown.find('\x18');
    ASSERT_NE(cancel, std::string::npos) << shown.size() << " bytes and no CAN";
    EXPECT_GT(cancel, 0u) << "part of the frame was written";
    EXPECT_LT(cancel, frame.size()) << "not all of it";
    EXPECT_EQ(shown.substr(0, cancel), frame.substr(0, cancel));
    EXPECT_EQ(shown.substr(cancel + 1), "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l") << "then the way out";
}

// A frame the terminal takes a little at a time (partial writes, each
// retried when the terminal has room again) reaches it exactly once: every
// byte in order, none written twice, nothing left out, and no cancel.
TEST(TerminalStallWrite, AFrameTakenSlowlyArrivesWholeAndOnce)
{
    std::string frame;
    for (int i = 0; frame.size() < 200000; ++i)
        frame += "\x1b[" + std::to_string(i % 24 + 1) + ";" + std::to_string(i % 80 + 1) + "H" + std::to_string(i);
    bool wroteAll = false;
    std::string shown;
    {
        const OwnPty pty;
        const int master = pty.master;
        tallybot::TerminalControl control;
        control.enter();
        readFromMaster(master, shown);
        shown.clear();
        // The reader takes a little, now and then, while the write goes on.
        std::thread reader([&] {
            while (shown.size() < frame.size()) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0)
                    return;
                char buffer[700];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                shown.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        wroteAll = tallybot::TerminalControl::write(frame);
        reader.join();
        control.leave();
    }

    EXPECT_TRUE(wroteAll);
    EXPECT_EQ(shown.size(), frame.size());
    EXPECT_TRUE(shown == frame) << "the bytes the terminal took differ from the frame";
}

} // namespace
