// Figures for the memory of reading and verifying replays: the peak
// resident memory of --verify on files of the shapes that once took
// gigabytes (32 MB of "=" lines, 30 MB of key lines, a 10 MB line of
// blanks), on a file over the size limit, and on a replay that verifies
// whole, short and 3000 times as long, so that a growth with the length shows.
// Usage: replay_memory_bench PATH-TO-TALLYBOT [PATH-TO-THE-KEPT-REPLAY-OF-TWO-GAMES]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BinaryRun.h"

namespace {

using bench::Run;
using bench::readWhole;
using bench::runBinary;

const char* const Header = "tallybot-replay 2\nprogram tallybot 1.0.0\nseed 1\ndisplay palette\n"
                           "start 2000-01-01 00:00:00\n";

// Writes header, then line until the file holds bytes, then tail.
void writeRepeated(const std::string& path, const std::string& header, const std::string& line, std::size_t bytes,
                   const std::string& tail = "")
{
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::string block;
    while (block.size() < (1u << 20))
        block += line;
    std::size_t written = header.size();
    while (written + block.size() <= bytes) {
        out << block;
        written += block.size();
    }
    for (; written + line.size() <= bytes; written += line.size())
        out << line;
    out << tail;
}

// A replay that verifies: the kept one of two games, with keys typed at its
// listing that the listing drops, repeat times.
void writeLongReplay(const std::string& path, const std::string& kept, std::size_t repeat)
{
    const std::size_t quit = kept.find("\nk 0 Q\n") + 1;
    std::ofstream out(path, std::ios::binary);
    out << kept.substr(0, quit);
    const std::string dropped = "k 0 x\nw 1\n";
    std::string block;
    for (std::size_t i = 0; i < 4096; ++i)
        block += dropped;
    for (std::size_t i = 0; i < repeat / 4096; ++i)
        out << block;
    for (std::size_t i = 0; i < repeat % 4096; ++i)
        out << dropped;
    out << kept.substr(quit);
}

void row(const std::string& what, double value, const char* unit, const char* target)
{
    std::printf("| %-60s | %10.1f %-4s | %-18s |\n", what.c_str(), value, unit, target);
}

double megabytes(const std::string& path) { return static_cast<double>(std::filesystem::file_size(path)) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    const std::string binary = bench::benchedBinary(argc, argv);
    if (binary.empty())
        return 2;
    const std::string keptPath =
        argc > 2 ? argv[2]
                 : (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/replays/play-again.rep").string();
    const std::string kept = readWhole(keptPath);
    if (kept.find("\nk 0 Q\n") == std::string::npos) {
        std::fprintf(stderr, "%s: not the kept replay of two games\n", keptPath.c_str());
        return 1;
    }
    const std::string dir = bench::scratchDirectory();
    if (dir.empty())
        return 1;

    struct Case {
        std::string what;
        std::string file;
        int status; // what --verify is to end with
    };
    std::vector<Case> cases;
    writeRepeated(dir + "/equals.rep", std::string(Header) + "k 0 up\n", "=\n", 32000000);
    cases.push_back({"\"=\" lines", "equals.rep", 3});
    writeRepeated(dir + "/keys.rep", Header, "k 0 up\nk 0 down\n", 30000000);
    cases.push_back({"key lines", "keys.rep", 3});
    writeRepeated(dir + "/blanks.rep", Header, " ", 10000000, "\n");
    cases.push_back({"one line of blanks", "blanks.rep", 2});
    writeRepeated(dir + "/huge.rep", Header, "=\n", 70000000);
    cases.push_back({"\"=\" lines, over the size limit", "huge.rep", 2});
    writeLongReplay(dir + "/short.rep", kept, 1000);
    cases.push_back({"a replay that verifies", "short.rep", 0});
    writeLongReplay(dir + "/long.rep", kept, 3000000);
    cases.push_back({"the same, 3000 times as long", "long.rep", 0});

    std::printf("| %-60s | %-15s | %-18s |\n", "peak resident memory of --verify", "", "target");
    std::printf("|%s|%s|%s|\n", std::string(62, '-').c_str(), std::string(17, '-').c_str(),
                std::string(20, '-').c_str());
    int trouble = 0;
    for (const Case& c : cases) {
        const Run r = runBinary(binary, {"--verify", c.file}, dir);
        char size[64];
        std::snprintf(size, sizeof size, " (%.1f MB)", megabytes(dir + "/" + c.file));
        row(c.what + size, static_cast<double>(r.peakKilobytes) / 1024.0, "MiB", "under 16 MiB");
        if (r.status != c.status) {
            std::fprintf(stderr, "%s: --verify ended with %d, not %d\n", c.file.c_str(), r.status, c.status);
            trouble = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return trouble;
}
