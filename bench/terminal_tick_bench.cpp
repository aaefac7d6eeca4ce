// The length of a game tick in the terminal host: the game runs on the real
// terminal host inside a pseudo-terminal, and every return from a tick's wait
// is timed.  With nothing else to do a tick ends at the third clock step after
// the one that set its deadline, 3/18.2 s later.  Prints the median and 99th
// percentile over 300 ticks.  Usage: terminal_tick_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/Machine.h"
#include "app/Options.h"
#include "hosts/terminal/Capabilities.h"
#include "hosts/terminal/TerminalHost.h"
#include "pc/Console.h"

using namespace tallybot;

namespace {

constexpr int Ticks = 300;
constexpr double TickSeconds = 3 / TimerHz;

// Forwards everything to the terminal host and notes when each wait for a
// whole clock step (the tick's wait) returns.
class TimingHost : public Host {
public:
    explicit TimingHost(Host& inner) : inner_(inner) {}
    void attach(const TextScreen& screen, KeyboardBuffer& keys) override { inner_.attach(screen, keys); }
    double now() override { return inner_.now(); }
    void sleepUntil(double t) override
    {
        inner_.sleepUntil(t);
        const double steps = t * TimerHz;
        const bool onStep = std::fabs(steps - std::round(steps)) < 1e-6;
        // A tick's wait ends on a clock step three steps after the last one;
        // anything else in between (a tone, a pause) makes that tick a long
        // one of a different kind, which is not counted.
        if (onStep && t > 6 && lastStep_ > 0 && std::lround(steps) - lastStep_ == 3 && clean_)
            lengths.push_back(inner_.now() - lastReturn_);
        clean_ = onStep;
        if (onStep) {
            lastStep_ = std::lround(steps);
            lastReturn_ = inner_.now();
        }
        if (lengths.size() >= Ticks)
            throw ProgramExit{0, {}};
    }
    bool readKey(std::string& key) override { return inner_.readKey(key); }
    void waitForKey() override { inner_.waitForKey(); }
    void setCursorVisible(bool visible) override { inner_.setCursorVisible(visible); }
    DisplayKind display() override { return inner_.display(); }
    std::tm localTime() override { return inner_.localTime(); }
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string& line) override { inner_.setExitNote(line); }
    Files& files() override { return inner_.files(); }
    [[noreturn]] void runProgram(const std::string& name) override
    {
        inner_.runProgram(name);
        std::abort();
    }

    std::vector<double> lengths;

private:
    Host& inner_;
    long lastStep_ = 0;
    double lastReturn_ = 0;
    bool clean_ = false;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main()
{
    const std::string results = "/tmp/tallybot-tick-bench-" + std::to_string(::getpid()) + ".txt";
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        Options options;
        options.noSound = true;
        options.seed = 1;
        options.scoreFile = results + ".sco";
        TimingHost* timing = nullptr;
        {
            TerminalHost terminal({DisplayKind::Palette, ColourDepth::TrueColour});
            TimingHost host(terminal);
            timing = &host;
            Machine machine(host, machineSetup(options, /*hostHasAudio*/ false));
            machine.run();
            std::ofstream out(results);
            for (double d : timing->lengths)
                out << d << "\n";
        }
        ::_exit(0);
    }
    // Drain the game's output; the first key ends the title.
    const auto start = std::chrono::steady_clock::now();
    bool keySent = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[65536];
            if (::read(master, buf, sizeof buf) <= 0)
                break;
        }
        if (!keySent && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
            (void)!::write(master, "\r", 1);
            keySent = true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
    }
    std::vector<double> lengths;
    std::ifstream in(results);
    for (double d; in >> d;)
        lengths.push_back(d);
    std::remove(results.c_str());
    std::remove((results + ".sco").c_str());
    if (lengths.size() < 100) {
        std::fprintf(stderr, "too few ticks measured (%zu)\n", lengths.size());
        return 1;
    }
    std::vector<double> deviation;
    for (double d : lengths)
        deviation.push_back(std::fabs(d - TickSeconds) * 1000);
    std::printf("| %-46s | %12s | %-14s |\n", "terminal tick length", "measured", "target");
    std::printf("|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(14, '-').c_str(), std::string(16, '-').c_str());
    std::printf("| %-46s | %9.3f ms | %-14s |\n", "tick length, median", percentile(lengths, 0.5) * 1000, "164.835 ms");
    std::printf("| %-46s | %9.3f ms | %-14s |\n", "tick length, 99th percentile", percentile(lengths, 0.99) * 1000, "");
    std::printf("| %-46s | %9.3f ms | %-14s |\n", "distance from 3/18.2 s, median", percentile(deviation, 0.5), "< 1 ms");
    std::printf("| %-46s | %9.3f ms | %-14s |\n", "distance from 3/18.2 s, 99th percentile", percentile(deviation, 0.99), "< 3 ms");
    std::printf("(%zu ticks)\n", lengths.size());
    return 0;
}
