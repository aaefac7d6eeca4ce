// Figures for replays: the size of the replay of a full game and of ten
// minutes of play, and the time --verify takes to check the ten minutes.
// Usage: replay_bench PATH-TO-TALLYBOT
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BinaryRun.h"

namespace {

using bench::Run;
using bench::readWhole;
using bench::runBinary;

void row(const char* what, double value, const char* unit, const char* target)
{
    std::printf("| %-52s | %12.3f %-8s | %-14s |\n", what, value, unit, target);
}

} // namespace

int main(int argc, char** argv)
{
    const bench::GameBench setUp = bench::setUpGameBench(argc, argv);
    if (setUp.dir.empty())
        return 1;
    const std::string& binary = setUp.binary;
    const std::string& dir = setUp.dir;
    // runBinary returns only after the program has ended, so game.rep is finished when it is read
    // below.
    runBinary(binary, {"--headless", "game.txt", "--no-sound", "--record", "game.rep"}, dir);
    const std::string replay = readWhole(dir + "/game.rep");

    // The first game: from the start to the line of its end.
    const std::size_t firstEnd = replay.find("\ng ");
    // firstEnd is the newline before the "g " line, so the search starts one past it to find the
    // newline that ends that line, and the last + 1 counts it. In "a\ng 5\nk" firstEnd is 1, the
    // next newline is at 5, and the size is 6. Without a "g " line the whole replay counts.
    const std::size_t firstGame =
        firstEnd == std::string::npos ? replay.size() : replay.find('\n', firstEnd + 1) + 1;
    std::size_t games = 0;
    std::size_t keys = 0;
    // Steps from newline to newline and tests the two characters after each, so the very first
    // line is not tested. After a final newline, at + 1 equals the size, which compare accepts and
    // finds unequal.
    for (std::size_t at = 0; (at = replay.find('\n', at)) != std::string::npos; ++at) {
        games += replay.compare(at + 1, 2, "g ") == 0;
        // A line of just "=" counts as one key, like a "k " line.
        keys += replay.compare(at + 1, 2, "k ") == 0 || replay.compare(at + 1, 2, "=\n") == 0;
    }

    // The two minimums are kept separately and may come from different runs.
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
