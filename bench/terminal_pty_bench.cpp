// The terminal host as a player meets it: the real binary in a
// pseudo-terminal for 20 s of play with arrow keys.  Prints its share of one
// core, the bytes per second it writes and the spacing of its frames (one
// per game tick, 3/18.2 s apart).  Usage: terminal_pty_bench PATH-TO-TALLYBOT
#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BinaryRun.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    const std::string binaryPath = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (binaryPath.empty())
        return 1;
    const char* binary = binaryPath.c_str();
    constexpr double PlaySeconds = 20;
    winsize ws{};
    // Set before the fork so that the program finds an 80x25 terminal from its start.
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    // The game runs in a directory of its own, removed at the end.
    const std::string dir = bench::scratchDirectory();
    if (dir.empty())
        return 1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        std::perror("forkpty");
        std::filesystem::remove(dir);
        return 1;
    }
    // Child side; the rest of main is the parent's, so this call must not return.
    if (pid == 0)
        bench::execInTerminal(binary, dir, "xterm-256color", {"--no-sound"});

    std::string pending;
    std::vector<double> frameTimes;
    double bytesInPlay = 0;
    bool playing = false;
    // Reads the program's output for forSeconds, or until it hangs up. It also serves as the wait
    // between keys, since a program whose terminal nobody reads blocks once the buffer is full.
    // Bytes and frames count just while playing is set, with frame times taken from t0.
    auto pump = [&](double forSeconds, Clock::time_point t0) {
        const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
        while (Clock::now() < end) {
            // Rounded up: with 0.4 ms left the cast gives 0, and poll would spin without the extra
            // 1.
            const int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - Clock::now()).count()) + 1;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            if (!(p.revents & POLLIN))
                return; // the program has gone
            char buffer[16384];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (playing) {
                bytesInPlay += static_cast<double>(n);
                const std::string chunk(buffer, static_cast<std::size_t>(n));
                // This sequence opens a synchronized update, taken here as the start of a frame;
                // one read may hold several, each stamped as it is found.
                for (std::size_t at = chunk.find("\x1b[?2026h"); at != std::string::npos;
                     at = chunk.find("\x1b[?2026h", at + 1))
                    frameTimes.push_back(since(t0));
            }
        }
    };

    const auto start = Clock::now();
    pump(1.0, start);                            // the title
    [[maybe_unused]] ssize_t w = ::write(master, "\r", 1);
    pump(6.0, start);                            // the intro tune plays out in silence
    playing = true;
    const auto playStart = Clock::now();
    std::mt19937 rng(3);
    const char* arrows[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"};
    while (since(playStart) < PlaySeconds) {
        const char* key = arrows[rng() % 4];
        w = ::write(master, key, std::strlen(key));
        // Gaps between keys go from 0.25 s to 0.745 s (0.25 + 99 / 200).
        pump(0.25 + static_cast<double>(rng() % 100) / 200.0, playStart);
    }
    playing = false;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Keeps draining while the program shuts down, so that it cannot block on a last write and
    // never exit.
    while (::waitpid(pid, &status, WNOHANG) == 0)
        pump(0.05, start);
    const double wall = since(start);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // RUSAGE_CHILDREN covers only children already waited for, so this has to follow the loop
    // above. The figure spans title, intro and shutdown too, which is why it is set against wall
    // and not PlaySeconds.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);

    std::vector<double> gaps;
    // Starting at 1 leaves gaps empty when there are no frames or just one.
    for (std::size_t i = 1; i < frameTimes.size(); ++i)
        gaps.push_back(frameTimes[i] - frameTimes[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    auto quantile = [&](double q) {
        // Needs gaps sorted. For 120 gaps the median is index 60 and p99 index 118 (118.8 cut
        // down); min keeps q = 1 inside, and no gaps give 0.
        return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * static_cast<double>(gaps.size())))];
    };
    std::printf("terminal host in a pty, 24-bit colour, %.0f s of play (%.1f s in all)\n", PlaySeconds, wall);
    std::printf("  CPU: %.3f s user+system = %.2f%% of one core (target under 0.5%%)\n", cpu, 100 * cpu / wall);
    std::printf("  output while playing: %.0f bytes/s (target under 1000)\n", bytesInPlay / PlaySeconds);
    std::printf("  frames: %zu, spacing median %.1f ms, p99 %.1f ms (a tick is %.1f ms)\n", frameTimes.size(),
                1000 * quantile(0.5), 1000 * quantile(0.99), 1000 * 3 / 18.2);
    return 0;
}
