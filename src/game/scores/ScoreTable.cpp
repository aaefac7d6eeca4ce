#include "game/scores/ScoreTable.h"

namespace tallybot {

std::optional<int> findPlace(const ScoreTable& table, double score)
{
    for (int place = 1; place <= static_cast<int>(table.entries.size()); ++place)
        if (table.entries[place - 1].score < score)
            return place;
    return std::nullopt;
}

void insertEntry(ScoreTable& table, int place, const ScoreEntry& entry)
{
    const int last = static_cast<int>(table.entries.size());
    if (place < 1 || place > last)
        return;
    // From place 9 up to the given one, each entry moves one place down;
    // the old entry 10 is overwritten first and so is lost.
    for (int p = last - 1; p >= place; --p)
        table.entries[p] = table.entries[p - 1];
    table.entries[place - 1] = entry;
}

std::vector<ScoreEntry> entriesBeyond(const ScoreTable& base, const ScoreTable& table)
{
    std::vector<ScoreEntry> out;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const ScoreEntry& e = table.entries[i];
        if (e == ScoreEntry{})
            continue;
        // This is e's n-th time in table; it is beyond base when base holds it fewer times.
        std::size_t n = 0, inBase = 0;
        for (std::size_t j = 0; j <= i; ++j)
            n += table.entries[j] == e;
        for (const ScoreEntry& b : base.entries)
            inBase += b == e;
        if (n > inBase)
            out.push_back(e);
    }
    return out;
}

void enterEntries(ScoreTable& table, const std::vector<ScoreEntry>& entries)
{
    for (const ScoreEntry& e : entries)
        if (const std::optional<int> place = findPlace(table, e.score))
            insertEntry(table, *place, e);
}

} // namespace tallybot
