// What the benchmarks that start the game as a program share: one run of it
// with its times and peak memory, and a scripted game for the headless host.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKilobytes = 0;
    long residentKilobytes = 0; // where a benchmark reads it while the program runs
    int status = -1;
};

// Starts binary with args in place of this process (status 127 when it
// cannot be started).
[[noreturn]] inline void execBinary(const std::string& binary, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

// Runs binary with args in dir, its standard output to /dev/null and no
// score file named from outside (the table stays in dir).
inline Run runBinary(const std::string& binary, const std::vector<std::string>& args, const std::string& dir)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        unsetenv("TALLYBOT_SCORE_FILE");
        execBinary(binary, args);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "warning: %s ended with status %d\n", binary.c_str(), status);
    Run r;
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKilobytes = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The program to measure, the first argument (or fallback when there is
// none and a fallback is given) as an absolute path, since the runs start in
// a scratch directory.  Empty, said on standard error, when there is none.
inline std::string benchedBinary(int argc, char** argv, const char* fallback = nullptr)
{
    const char* named = argc > 1 ? argv[1] : fallback;
    if (named == nullptr) {
        std::fprintf(stderr, "usage: %s PATH-TO-TALLYBOT\n", argv[0]);
        return {};
    }
    char resolved[PATH_MAX];
    if (!realpath(named, resolved)) {
        std::perror(named);
        return {};
    }
    return resolved;
}

// The score server built beside the program; empty, said on standard
// output (a build without the server is no failure), when there is none.
inline std::string serverBeside(const std::string& program, const char* bench)
{
    const std::string server = program.substr(0, program.rfind('/')) + "/tallybot-server";
    if (access(server.c_str(), X_OK) == 0)
        return server;
    std::printf("%s: no %s (the score server is built with tools/deps.sh server)\n", bench, server.c_str());
    return {};
}

// A new directory of the benchmark's own under TMPDIR (or /tmp), for the
// runs and their files; empty, said on standard error, when it cannot be made.
inline std::string scratchDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallybot-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("a scratch directory");
        return {};
    }
    return dir;
}

// In a child process: the game in dir, in 24-bit colour under the terminal
// type given, on real time as a player has it, with the table in dir and the
// arguments given.  Never returns.
[[noreturn]] inline void execInTerminal(const std::string& binary, const std::string& dir, const char* term,
                                        const std::vector<std::string>& args)
{
    if (chdir(dir.c_str()) != 0)
        _exit(120);
    setenv("TERM", term, 1);
    setenv("COLORTERM", "truecolor", 1);
    unsetenv("NO_COLOR");
    unsetenv("TALLYBOT_TEST_CLOCK_RATE");
    unsetenv("TALLYBOT_SCORE_FILE");
    execBinary(binary, args);
}

// The whole of a file, empty when it cannot be read.
inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Play of the given length with a key every two ticks, as a player might press
// them; now and then Enter and P, so that a game over leads to the next game.
inline std::string scriptedGame(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* keys[] = {"up", "down", "left", "right", "up", "down", "left", "right", "enter", "p"};
    std::string s = "key enter\n";
    for (double t = 0; t < seconds; t += 0.3)
        s += std::string("wait 0.3\nkey ") + keys[rng() % 10] + "\n";
    return s;
}

// The ten minutes of scripted play the headless and replay benchmarks
// measure, long enough for their CPU times to be measured.
constexpr double BenchedGameSeconds = 600;

// What those benchmarks start from: the program (see benchedBinary) and a
// scratch directory holding the play as game.txt, then the lines of after.
// Both empty when either could not be had.
struct GameBench {
    std::string binary;
    std::string dir;
};
inline GameBench setUpGameBench(int argc, char** argv, const std::string& after = "")
{
    GameBench b;
    b.binary = benchedBinary(argc, argv);
    b.dir = b.binary.empty() ? "" : scratchDirectory();
    if (b.dir.empty())
        return {};
    const std::string script = scriptedGame(BenchedGameSeconds, 7) + after;
    std::FILE* out = std::fopen((b.dir + "/game.txt").c_str(), "w");
    if (out == nullptr || std::fwrite(script.data(), 1, script.size(), out) != script.size() || std::fclose(out) != 0) {
        std::perror("the benchmark's script");
        return {};
    }
    return b;
}

} // namespace bench
