// Figures for replays: the size of the replay of a full game and of ten
// minutes of play, and the time --verify takes to check the ten minutes.
// Usage: replay_bench PATH-TO-TALLYBOT
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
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
        unsetenv("TALLYBOT_SCORE_FILE");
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
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r.status != 0)
        std::fprintf(stderr, "warning: %s ended with status %d\n", binary.c_str(), status);
    return r;
}

// Play of the given length with a key every two ticks, as a player might press
// them; now and then Enter and P, so that a game over leads to the next game.
std::string scriptedGame(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* keys[] = {"up", "down", "left", "right", "up", "down", "left", "right", "enter", "p"};
    std::string s = "key enter\n";
    for (double t = 0; t < seconds; t += 0.3)
        s += std::string("wait 0.3\nkey ") + keys[rng() % 10] + "\n";
    return s;
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void row(const char* what, double value, const char* unit, const char* target)
{
    std::printf("| %-52s | %12.3f %-8s | %-14s |\n", what, value, unit, target);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-TALLYBOT\n", argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    if (!realpath(argv[1], resolved)) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string binary = resolved;
    char tmpl[] = "/tmp/tallybot-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);

    constexpr double GameSeconds = 600;
    std::ofstream(dir + "/game.txt") << scriptedGame(GameSeconds, 7);
    runBinary(binary, {"--headless", "game.txt", "--no-sound", "--record", "game.rep"}, dir);
    const std::string replay = readWhole(dir + "/game.rep");

    // The first game: from the start to the line of its end.
    const std::size_t firstEnd = replay.find("\ng ");
    const std::size_t firstGame =
        firstEnd == std::string::npos ? replay.size() : replay.find('\n', firstEnd + 1) + 1;
    std::size_t games = 0;
    std::size_t keys = 0;
    for (std::size_t at = 0; (at = replay.find('\n', at)) != std::string::npos; ++at) {
        games += replay.compare(at + 1, 2, "g ") == 0;
        keys += replay.compare(at + 1, 2, "k ") == 0 || replay.compare(at + 1, 2, "=\n") == 0;
    }

    double bestWall = 1e9;
    double bestCpu = 1e9;
    for (int i = 0; i < 7; ++i) {
        const Run r = runBinary(binary, {"--verify", "game.rep"}, dir);
        bestWall = std::min(bestWall, r.wallSeconds);
        bestCpu = std::min(bestCpu, r.cpuSeconds);
    }

    std::printf("| %-52s | %21s | %-14s |\n", "replay figure", "measured", "target");
    std::printf("|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(23, '-').c_str(),
                std::string(16, '-').c_str());
    row("replay of one full game (the first of the run)", static_cast<double>(firstGame) / 1024.0, "KiB",
        "a few KB");
    row("replay of 10 minutes of play", static_cast<double>(replay.size()) / 1024.0, "KiB", "");
    row("  games in it", static_cast<double>(games), "", "");
    row("  keys in it", static_cast<double>(keys), "", "");
    row("--verify of the 10 minutes, wall, best of 7", bestWall * 1000, "ms", "< 50 ms");
    row("--verify of the 10 minutes, CPU, best of 7", bestCpu * 1000, "ms", "");
    std::filesystem::remove_all(dir);
    return 0;
}
