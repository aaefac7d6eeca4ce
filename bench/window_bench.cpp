// The window host as a player meets it, on a virtual X server (Xvfb) of
// 1600x1200, where the window opens at scale 2 (1440x1080): the time from
// start-up to the first frame on the X server, then 20 s of play with
// arrow keys beside the terminal host in a pseudo-terminal, the same keys
// sent to both at the same moments: each one's share of one core over the
// play, its wake-ups a second and its peak memory.  Usage: window_bench
// PATH-TO-TALLYBOT
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BinaryRun.h"
#include "support/Xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds of a process's threads so far, to the nanosecond
// (/proc/PID/task/*/schedstat, its first field): /proc/PID/stat counts in
// ticks of 10 ms, a tenth of what the terminal takes in the whole play.
double cpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "schedstat");
        long long running = 0;
        if (in >> running)
            total += static_cast<double>(running) / 1e9;
    }
    return total;
}

// How many times the process's threads have been put on a CPU so far: a
// thread that sleeps and wakes is put on once for each wake-up
// (/proc/PID/task/*/schedstat, its third field).
long wakeUps(pid_t pid)
{
    long total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "schedstat");
        long long running = 0, waiting = 0, slices = 0;
        if (in >> running >> waiting >> slices)
            total += static_cast<long>(slices);
    }
    return total;
}

// The peak resident memory of a process so far, in MB.
double peakMegabytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

pid_t startWindow(const std::string& binary, const std::string& dir, bool sound = false)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(120);
        ::unsetenv("TALLYBOT_TEST_CLOCK_RATE");
        ::unsetenv("TALLYBOT_SCORE_FILE");
        if (sound)
            ::execl(binary.c_str(), binary.c_str(), "--window", static_cast<char*>(nullptr));
        else
            ::execl(binary.c_str(), binary.c_str(), "--window", "--no-sound", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    return pid;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Milliseconds from the start of the program to the first frame that shows
// anything but black on the X server; negative when none comes in 5 s.
// With sound the program opens the machine's audio device too (or fails
// to, where there is none).
double firstFrame(const std::string& binary, const std::string& dir, bool sound)
{
    tallybot::testing::XDesktop desktop;
    const auto t0 = Clock::now();
    const pid_t pid = startWindow(binary, dir, sound);
    double at = -1;
    while (since(t0) < 5 && at < 0) {
        if (const Window w = desktop.find("TALLYBOT")) {
            int width = 0, height = 0;
            const std::vector<std::uint32_t> pixels = desktop.capture(w, width, height);
            if (std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) != 0; }))
                at = 1000 * since(t0);
        }
        if (at < 0)
            std::this_thread::sleep_for(1ms);
    }
    stop(pid);
    // Gone from the X server before the next run looks for its own.
    for (int i = 0; i < 200 && desktop.find("TALLYBOT") != 0; ++i)
        std::this_thread::sleep_for(10ms);
    return at;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string binary = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (binary.empty())
        return 1;
    if (!tallybot::testing::onPath("Xvfb") || !tallybot::testing::onPath("xdotool")) {
        std::printf("window host: skipped, Xvfb and xdotool are needed (bash tools/deps.sh window)\n");
        return 0;
    }
    tallybot::testing::Xvfb x(1600, 1200);
    if (!x.running()) {
        std::fprintf(stderr, "window_bench: Xvfb did not start\n");
        return 1;
    }
    const std::string dir = bench::scratchDirectory();
    if (dir.empty())
        return 1;

    // The first frame, five times without sound and five with, in turn;
    // the median of each.
    std::vector<double> starts, soundStarts;
    for (int i = 0; i < 5; ++i) {
        starts.push_back(firstFrame(binary, dir, false));
        soundStarts.push_back(firstFrame(binary, dir, true));
    }
    std::sort(starts.begin(), starts.end());
    std::sort(soundStarts.begin(), soundStarts.end());

    // The two hosts side by side.
    constexpr double PlaySeconds = 20;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const pid_t terminal = ::forkpty(&master, nullptr, nullptr, &ws);
    if (terminal == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(120);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        ::unsetenv("TALLYBOT_TEST_CLOCK_RATE");
        ::unsetenv("TALLYBOT_SCORE_FILE");
        ::execl(binary.c_str(), binary.c_str(), "--no-sound", "--score-file", "terminal.sco",
                static_cast<char*>(nullptr));
        ::_exit(121);
    }
    const pid_t window = startWindow(binary, dir);
    // The terminal's output is read and thrown away, as a terminal would take it.
    auto drain = [&](double forSeconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
        while (Clock::now() < end) {
            const int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - Clock::now()).count()) + 1;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, left) > 0 && (p.revents & POLLIN)) {
                char buffer[16384];
                if (::read(master, buffer, sizeof buffer) <= 0)
                    return;
            }
        }
    };
    tallybot::testing::XDesktop desktop;
    Window w = 0;
    for (int i = 0; i < 500 && w == 0; ++i) {
        drain(0.01);
        w = desktop.find("TALLYBOT");
    }
    const std::string xdotool = "xdotool key --window " + std::to_string(w) + " ";
    auto press = [&](const char* keysym, const char* bytes) {
        [[maybe_unused]] ssize_t n = ::write(master, bytes, std::strlen(bytes));
        [[maybe_unused]] int rc = std::system((xdotool + keysym).c_str());
    };
    drain(1.0); // the title
    press("Return", "\r");
    drain(6.0); // the intro tune plays out in silence
    const double windowBefore = cpuSeconds(window);
    const double terminalBefore = cpuSeconds(terminal);
    const long windowWakesBefore = wakeUps(window);
    const long terminalWakesBefore = wakeUps(terminal);
    const auto playStart = Clock::now();
    std::mt19937 rng(3);
    const char* keysyms[] = {"Up", "Down", "Right", "Left"};
    const char* arrows[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"};
    while (since(playStart) < PlaySeconds) {
        const unsigned k = rng() % 4;
        press(keysyms[k], arrows[k]);
        drain(0.25 + static_cast<double>(rng() % 100) / 200.0);
    }
    const double played = since(playStart);
    const double windowCpu = cpuSeconds(window) - windowBefore;
    const double terminalCpu = cpuSeconds(terminal) - terminalBefore;
    const long windowWakes = wakeUps(window) - windowWakesBefore;
    const long terminalWakes = wakeUps(terminal) - terminalWakesBefore;
    const double windowPeak = peakMegabytes(window);
    const double terminalPeak = peakMegabytes(terminal);
    stop(window);
    ::kill(terminal, SIGTERM);
    while (::waitpid(terminal, nullptr, WNOHANG) == 0)
        drain(0.05);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    std::printf("window host on Xvfb (1440x1080, scale 2) beside the terminal host in a pty, %.0f s of play\n",
                PlaySeconds);
    std::printf("  start-up to the first frame, --no-sound: median %.0f ms, %.0f to %.0f (target under 100 ms)\n",
                starts[2], starts.front(), starts.back());
    std::printf("  the same with sound (%s): median %.0f ms, %.0f to %.0f\n",
                std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "the machine's audio device",
                soundStarts[2], soundStarts.front(), soundStarts.back());
    std::printf("  CPU: window %.2f%% of one core, terminal %.2f%%, %.1f times (targets under 1%%, at most 2 times)\n",
                100 * windowCpu / played, 100 * terminalCpu / played,
                terminalCpu > 0 ? windowCpu / terminalCpu : 0.0);
    std::printf("  wake-ups: window %.1f a second, terminal %.1f (target for the window: at most 10)\n",
                static_cast<double>(windowWakes) / played, static_cast<double>(terminalWakes) / played);
    std::printf("  peak memory: window %.1f MB, terminal %.1f MB\n", windowPeak, terminalPeak);
    return 0;
}
