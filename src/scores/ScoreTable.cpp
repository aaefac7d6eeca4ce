#include "scores/ScoreTable.h"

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

} // namespace tallybot
