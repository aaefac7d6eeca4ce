#pragma once
// The two top-ten tables of final scores.
#include <array>
#include <optional>
#include <string>
#include <vector>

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

// The entries of table beyond those of base, in table's order: an entry
// as many times as table holds it more often than base.  Empty entries
// never count.  What a run has entered into a table since it was base.
std::vector<ScoreEntry> entriesBeyond(const ScoreTable& base, const ScoreTable& table);
// Enters each entry at its place, one after another, as the end of a game
// does; one whose score makes no place is dropped.
void enterEntries(ScoreTable& table, const std::vector<ScoreEntry>& entries);

} // namespace tallybot
