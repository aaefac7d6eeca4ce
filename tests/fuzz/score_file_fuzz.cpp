// Reads arbitrary bytes as a score file, and reads back what a save of it writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"

namespace {
tallybot::DiskFiles disk;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/tallybot-score-fuzz-" + std::to_string(::getpid()) + ".sco";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const tallybot::LoadedScores loaded = tallybot::readScoreFile(disk, path);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A file read as exact (other than an empty one, which holds nothing) is
    // what saving its table writes.
    if (loaded.status == tallybot::LoadedScores::Status::Exact && !bytes.empty() &&
        tallybot::scoreFileText(loaded.table) != bytes)
        __builtin_trap();
    for (const auto& e : loaded.table.entries)
        if (e.name.size() > tallybot::MaxScoreLine || e.stamp.size() > tallybot::MaxScoreLine)
            __builtin_trap();
    // Whatever the game writes of it, it reads back as exact and the same.
    const std::string written = tallybot::scoreFileText(loaded.table);
    f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(written.data(), 1, written.size(), f);
    std::fclose(f);
    const tallybot::LoadedScores again = tallybot::readScoreFile(disk, path);
    if (again.status != tallybot::LoadedScores::Status::Exact || !(again.table == loaded.table))
        __builtin_trap();
    return 0;
}
