#include "scores/ScoreTable.h"

namespace tallybot {

std::optional<int> findPlace(const ScoreTable&, double) { return std::nullopt; }
void insertEntry(ScoreTable&, int, const ScoreEntry&) {}

} // namespace tallybot
