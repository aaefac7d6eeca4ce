#pragma once
// The two top-ten tables of final scores.
#include <array>
#include <optional>
#include <string>

namespace tallybot {

struct ScoreEntry {
    double score = 0; // 0 marks an empty entry
    std::string name;
    std::string stamp; // "MM-DD-YYYY  HH:MM:SS", empty in an empty entry
    bool operator==(const ScoreEntry&) const = default;
};

struct ScoreTable {
    std::array<ScoreEntry, 10> entries{}; // entries[0] is place 1, the best
    bool operator==(const ScoreTable&) const = default;
};

// The first place (1 to 10) whose score is strictly below the given one.
std::optional<int> findPlace(const ScoreTable& table, double score);
// Moves places 9 down to the given one one place down and stores the entry there.
void insertEntry(ScoreTable& table, int place, const ScoreEntry& entry);

} // namespace tallybot
