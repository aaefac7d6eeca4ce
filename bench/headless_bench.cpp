// Figures for the headless host: game seconds per CPU second over a scripted
// game, start-up time to the first dump, and peak memory.
// Usage: headless_bench PATH-TO-TALLYBOT
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

Run runBinary(const std::string& binary, const std::vector<std::string>& args, const std::string& dir)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKilobytes = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A game of the given length with a key every few ticks, as a player might press them.
std::string scriptedGame(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* keys[] = {"up", "down", "left", "right"};
    std::string s = "key enter\n";
    for (double t = 0; t < seconds; t += 0.3)
        s += std::string("wait 0.3\nkey ") + keys[rng() % 4] + "\n";
    s += "screen\n";
    return s;
}

void row(const char* what, double value, const char* unit, const char* target)
{
    std::printf("| %-46s | %12.3f %-8s | %-14s |\n", what, value, unit, target);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-TALLYBOT\n", argv[0]);
        return 2;
    }
    const std::string binary = argv[1];
    char tmpl[] = "/tmp/tallybot-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/game.txt") << scriptedGame(60, 7);
    std::ofstream(dir + "/title.txt") << "screen\n";

    double bestCpu = 1e9;
    long peak = 0;
    for (int i = 0; i < 5; ++i) {
        const Run r = runBinary(binary, {"--headless", "game.txt", "--no-sound"}, dir);
        bestCpu = std::min(bestCpu, r.cpuSeconds);
        peak = std::max(peak, r.peakKilobytes);
    }
    double bestStart = 1e9;
    for (int i = 0; i < 20; ++i)
        bestStart = std::min(bestStart, runBinary(binary, {"--headless", "title.txt", "--no-sound"}, dir).wallSeconds);

    std::printf("| %-46s | %21s | %-14s |\n", "headless figure", "measured", "target");
    std::printf("|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(23, '-').c_str(), std::string(16, '-').c_str());
    row("CPU for 60 s of scripted game, start-up incl.", bestCpu, "s", "< 0.1 s");
    row("game seconds per CPU second", 60.0 / std::max(bestCpu, 1e-6), "x", "> 1000");
    row("start-up to the title dump and exit", bestStart * 1000, "ms", "< 20 ms");
    row("peak memory (--no-sound)", static_cast<double>(peak) / 1024.0, "MB", "< 4 MB");
    return 0;
}
