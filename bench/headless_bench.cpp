// Figures for start-up and the headless host: game seconds per CPU second
// over a scripted game, start-up to the title (headless and in a terminal),
// and peak memory.  Usage: headless_bench PATH-TO-TALLYBOT
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <fstream>
#include <string>
#include <vector>

#include "BinaryRun.h"

namespace {

using bench::Run;
using bench::runBinary;

// The game in a pseudo-terminal: the time from starting it to the title on
// the screen, and its peak memory once it is ended with Ctrl-C.  With
// sound, the game opens the audio device as a player's would (the machine's
// own, or none), and what stays resident half a second after the title.
Run terminalStart(const std::string& binary, const std::string& dir, bool sound = false)
{
    // The size has to reach forkpty, so that the game finds an 80 by 25 terminal from its first
    // moment on.
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    // The child gets the new terminal as its controlling one and as its standard input, output and
    // error; this process keeps the master end, through which it reads the screen and types.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("TERM", "xterm-256color", 1);
        if (sound)
            execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        else
            execl(binary.c_str(), binary.c_str(), "--no-sound", static_cast<char*>(nullptr));
        _exit(127);
    }
    Run r;
    std::string seen;
    // The title is looked for in everything received so far, since one read may end in the middle
    // of it. Silence for 2 s or a failed read ends the wait too, and the time until then is what
    // gets recorded.
    while (seen.find("T A L L Y B O T") == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        char buf[65536];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    // Taken before the wait below, so that the half second with sound is not counted as start-up.
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 50 polls of at most 10 ms each make up the half second. What the game prints meanwhile is
    // read and dropped, so that it cannot block on a full terminal buffer.
    if (sound) {
        // What stays resident once the device has opened or failed to.
        for (int i = 0; i < 50; ++i) {
            char buf[65536];
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0)
                (void)!read(master, buf, sizeof buf);
        }
        // This must be read while the game runs: the usage from wait4 gives only the peak. The
        // line holds a number in kB, and stol skips the blanks before it and stops at the unit.
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                r.residentKilobytes = std::stol(line.substr(6));
    }
    (void)!write(master, "\x03", 1);
    int status = 0;
    rusage usage{};
    // wait4 returns 0 while the game still runs, so this allows it up to 200 polls of 10 ms, about
    // 2 s, and keeps draining its last output. Only the call that reaps the child fills usage;
    // without one the peak stays 0.
    for (int i = 0; i < 200 && wait4(pid, &status, WNOHANG, &usage) == 0; ++i) {
        char buf[65536];
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0)
            (void)!read(master, buf, sizeof buf);
    }
    r.peakKilobytes = usage.ru_maxrss;
    // Closed only after the wait, since closing the master hangs up the terminal of a game still
    // running.
    close(master);
    return r;
}

void row(const char* what, double value, const char* unit, const char* target)
{
    std::printf("| %-46s | %12.3f %-8s | %-14s |\n", what, value, unit, target);
}

} // namespace

int main(int argc, char** argv)
{
    const bench::GameBench setUp = bench::setUpGameBench(argc, argv, "screen\n");
    if (setUp.dir.empty())
        return 1;
    const std::string& binary = setUp.binary;
    const std::string& dir = setUp.dir;
    constexpr double GameSeconds = bench::BenchedGameSeconds;
    // The temporary stream is closed at the end of this statement, so the script is on disk before
    // the first run reads it.
    std::ofstream(dir + "/title.txt") << "screen\n";

    // The least CPU time of the runs is kept, as other load on the machine tends to add to it, but
    // the greatest memory peak.
    double bestCpu = 1e9;
    long gamePeak = 0;
    for (int i = 0; i < 5; ++i) {
        const Run r = runBinary(binary, {"--headless", "game.txt", "--no-sound"}, dir);
        bestCpu = std::min(bestCpu, r.cpuSeconds);
        gamePeak = std::max(gamePeak, r.peakKilobytes);
    }
    double bestStart = 1e9;
    long peak = 0;
    for (int i = 0; i < 20; ++i) {
        const Run r = runBinary(binary, {"--headless", "title.txt", "--no-sound"}, dir);
        bestStart = std::min(bestStart, r.wallSeconds);
        peak = std::max(peak, r.peakKilobytes);
    }
    std::vector<double> terminalStarts;
    long terminalPeak = 0;
    for (int i = 0; i < 11; ++i) {
        const Run r = terminalStart(binary, dir);
        terminalStarts.push_back(r.wallSeconds);
        terminalPeak = std::max(terminalPeak, r.peakKilobytes);
    }
    // With 11 sorted times, index 5 is the median and index 10 the slowest.
    std::sort(terminalStarts.begin(), terminalStarts.end());
    std::vector<double> soundStarts;
    long soundPeak = 0, soundResident = 0;
    for (int i = 0; i < 11; ++i) {
        const Run r = terminalStart(binary, dir, true);
        soundStarts.push_back(r.wallSeconds);
        soundPeak = std::max(soundPeak, r.peakKilobytes);
        soundResident = std::max(soundResident, r.residentKilobytes);
    }
    std::sort(soundStarts.begin(), soundStarts.end());

    std::printf("| %-46s | %21s | %-14s |\n", "headless figure", "measured", "target");
    std::printf("|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(23, '-').c_str(), std::string(16, '-').c_str());
    // Scaled from the 600 s played: a best run of 0.5 s gives 0.05 s per minute, and 1200 game
    // seconds per CPU second in the next row.
    row("CPU per 60 s of scripted game, start-up incl.", bestCpu * 60 / GameSeconds, "s", "< 0.1 s");
    // The lower bound keeps a CPU time measured as 0 from dividing by zero.
    row("game seconds per CPU second", GameSeconds / std::max(bestCpu, 1e-6), "x", "> 1000");
    row("headless start-up to the title dump and exit", bestStart * 1000, "ms", "< 20 ms");
    row("terminal start-up to the title, median of 11", terminalStarts[5] * 1000, "ms", "< 20 ms");
    row("the same with sound, median of 11", soundStarts[5] * 1000, "ms", "< 5 ms");
    row("  and the slowest of the 11", soundStarts[10] * 1000, "ms", "< 5 ms");
    row("peak memory, headless, title (--no-sound)", static_cast<double>(peak) / 1024.0, "MB", "< 4 MB");
    row("peak memory, headless with a 10-minute script", static_cast<double>(gamePeak) / 1024.0, "MB", "");
    row("peak memory, terminal (--no-sound)", static_cast<double>(terminalPeak) / 1024.0, "MB", "< 4 MB");
    row("peak memory, terminal with sound", static_cast<double>(soundPeak) / 1024.0, "MB", "");
    row("  resident half a second after the title", static_cast<double>(soundResident) / 1024.0, "MB", "");
    std::filesystem::remove_all(dir);
    return 0;
}
