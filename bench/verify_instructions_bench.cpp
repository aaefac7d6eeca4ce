// Instructions, counted by callgrind, for the ten minutes of scripted play
// the other benchmarks use: --verify of its replay and the headless run of
// its script; and the headless host's game seconds per CPU second over the
// same play repeated to an hour, so that start-up is a small part of it.
// Usage: verify_instructions_bench PATH-TO-TALLYBOT [VALGRIND]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BinaryRun.h"

namespace {

using bench::Run;
using bench::runBinary;

// The instructions callgrind counted for the program with args, run in dir;
// 0 when valgrind could not run it.  The program's own status does not
// matter: a refused replay counts as well as one that verifies.
double instructions(const std::string& valgrind, const std::string& binary, const std::string& args,
                    const std::string& dir)
{
    const std::string out = dir + "/callgrind.out";
    const std::string command = "cd '" + dir + "' && '" + valgrind + "' --tool=callgrind --callgrind-out-file='" +
                                out + "' '" + binary + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    (void)status;
    const std::string text = bench::readWhole(out);
    std::filesystem::remove(out);
    const auto at = text.find("\nsummary: ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "warning: no count from %s\n", command.c_str());
        return 0;
    }
    return std::strtod(text.c_str() + at + 10, nullptr);
}

void row(const char* what, double value, const char* unit, const char* target)
{
    std::printf("| %-60s | %14.3f %-4s | %-14s |\n", what, value, unit, target);
}

} // namespace

int main(int argc, char** argv)
{
    // The play of an hour: the ten minutes' keys six times over.
    const double hourRepeats = 6;
    std::string hour;
    for (int i = 0; i < hourRepeats; ++i)
        hour += bench::scriptedGame(bench::BenchedGameSeconds, 7);
    const bench::GameBench setUp = bench::setUpGameBench(argc, argv);
    if (setUp.dir.empty())
        return 1;
    const std::string& binary = setUp.binary;
    const std::string& dir = setUp.dir;
    const std::string valgrind = argc > 2 ? argv[2] : "valgrind";
    if (std::FILE* out = std::fopen((dir + "/hour.txt").c_str(), "w")) {
        std::fwrite(hour.data(), 1, hour.size(), out);
        std::fclose(out);
    }
    runBinary(binary, {"--headless", "game.txt", "--no-sound", "--record", "game.rep"}, dir);

    const double verify = instructions(valgrind, binary, "--verify game.rep", dir);
    const double headless = instructions(valgrind, binary, "--headless game.txt --no-sound", dir);
    const double title = instructions(valgrind, binary, "--verify /dev/null", dir);

    double bestCpu = 1e9;
    for (int i = 0; i < 5; ++i)
        bestCpu = std::min(bestCpu, runBinary(binary, {"--headless", "hour.txt", "--no-sound"}, dir).cpuSeconds);
    double bestShort = 1e9;
    for (int i = 0; i < 7; ++i)
        bestShort = std::min(bestShort, runBinary(binary, {"--headless", "game.txt", "--no-sound"}, dir).cpuSeconds);

    std::printf("| %-60s | %19s | %-14s |\n", "instruction figure (callgrind)", "measured", "target");
    std::printf("|%s|%s|%s|\n", std::string(62, '-').c_str(), std::string(21, '-').c_str(),
                std::string(16, '-').c_str());
    row("--verify of 10 minutes of scripted play", verify / 1e6, "M", "<= 10 M");
    row("  of which a refused empty replay (start and end)", title / 1e6, "M", "");
    row("--headless of the same 10 minutes' script", headless / 1e6, "M", "");
    row("headless, an hour of that play: game s per CPU s, best of 5",
        bench::BenchedGameSeconds * hourRepeats / std::max(bestCpu, 1e-6), "x", ">= 400000");
    row("headless, the 10 minutes: game s per CPU s, best of 7",
        bench::BenchedGameSeconds / std::max(bestShort, 1e-6), "x", "");
    std::filesystem::remove_all(dir);
    return 0;
}
