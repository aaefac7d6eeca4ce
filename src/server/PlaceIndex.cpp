/*
 * Each row lives once in a map, while a set ordered by time received and one tree per period hold
 * pointers to it. Writes keep all three in step: a changed row is dropped and entered anew, and
 * pointers leave the trees and the set before the map frees the row. Reads by period first fetch a
 * tree, which may build, advance or discard one, so even a query changes shared state. Places are
 * not stored but worked out from a row's rank at each read.
 */
#include "server/PlaceIndex.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <iterator>

namespace tallybot::server {

namespace {

// Trees of periods kept beside the whole table's.
constexpr std::size_t MaxPeriods = 6;

} // namespace

bool PlaceIndex::PlaceOrder::operator()(const TableRow* a, const TableRow* b) const
{
    if (a->entry.score != b->entry.score)
        return a->entry.score > b->entry.score;
    if (a->received != b->received)
        return a->received < b->received;
    if (a->hash != b->hash)
        return a->hash < b->hash;
    // Hash and game form the map's key, so two different rows never compare equal; a tree would
    // refuse the second of two equals.
    return a->entry.game < b->entry.game;
}

PlaceIndex::PlaceIndex()
{
    periods_.emplace_back();
    // The lowest start lets every row pass the test in put, so the whole table needs no case of
    // its own.
    periods_.front().since = LLONG_MIN;
}

void PlaceIndex::put(const TableRow& row)
{
    const auto key = std::make_pair(row.hash, row.entry.game);
    if (const auto there = rows_.find(key); there != rows_.end()) {
        const TableRow& had = there->second;
        // An unchanged row costs no tree work. Any other must leave first, since score and
        // received decide where the trees find it.
        if (had.entry.score == row.entry.score && had.received == row.received && had.entry.name == row.entry.name &&
            had.entry.level == row.entry.level)
            return;
        drop(row.hash, row.entry.game);
    }
    // Map nodes do not move, so this address stays good until drop erases the row.
    TableRow& kept = rows_.emplace(key, row).first->second;
    kept.place = 0;
    byReceived_.emplace(kept.received, &kept);
    for (Period& p : periods_)
        if (kept.received >= p.since)
            p.tree.insert(&kept);
}

void PlaceIndex::drop(const std::string& hash, int game)
{
    const auto there = rows_.find({hash, game});
    if (there == rows_.end())
        return;
    const TableRow* row = &there->second;
    // Erasing compares through the pointer, so the row must still exist unaltered; a tree that
    // lacks it stays as it is.
    for (Period& p : periods_)
        p.tree.erase(row);
    byReceived_.erase({row->received, row});
    rows_.erase(there);
}

PlaceIndex::Period& PlaceIndex::period(long long since)
{
    if (since <= 0)
        return periods_.front();
    // A period is known by its length to within the hour (the last 30, 7 or
    // 1 days): its tree moves on with its start, its oldest rows leaving it,
    // and is made again only when its start steps back.
    const long long length = (static_cast<long long>(std::time(nullptr)) - since + 1800) / 3600;
    // Starts 603000 to 606599 seconds ago all give length 168, the seven-day tree.
    auto chosen = std::find_if(std::next(periods_.begin()), periods_.end(),
                               [&](const Period& p) { return p.length == length; });
    if (chosen != periods_.end() && chosen->since > since) {
        periods_.erase(chosen);
        chosen = periods_.end();
    }
    if (chosen == periods_.end()) {
        // The size includes the whole table's tree, so the last one, the least recently used, goes
        // only when six periods exist.
        if (periods_.size() > MaxPeriods)
            periods_.pop_back();
        Period fresh;
        fresh.since = since;
        fresh.length = length;
        for (auto it = byReceived_.lower_bound({since, nullptr}); it != byReceived_.end(); ++it)
            fresh.tree.insert(it->second);
        periods_.insert(std::next(periods_.begin()), std::move(fresh));
        return *std::next(periods_.begin());
    }
    const auto from = byReceived_.lower_bound({chosen->since, nullptr});
    // Rows received exactly at the new start stay.
    const auto to = byReceived_.lower_bound({since, nullptr});
    for (auto it = from; it != to; ++it)
        chosen->tree.erase(it->second);
    chosen->since = since;
    periods_.splice(std::next(periods_.begin()), periods_, chosen);
    return *chosen;
}

std::vector<TableRow> PlaceIndex::rowsFrom(const Period& p, std::size_t first, std::size_t count) const
{
    std::vector<TableRow> out;
    auto it = p.tree.find_by_order(first);
    for (std::size_t i = 0; i < count && it != p.tree.end(); ++i, ++it) {
        out.push_back(**it);
        out.back().place = static_cast<int>(first + i + 1);
    }
    return out;
}

std::vector<TableRow> PlaceIndex::entriesOf(const std::string& hash) const
{
    std::vector<TableRow> out;
    const Tree& all = periods_.front().tree;
    for (auto it = rows_.lower_bound({hash, INT_MIN}); it != rows_.end() && it->first.first == hash; ++it) {
        out.push_back(it->second);
        out.back().place = static_cast<int>(all.order_of_key(&it->second)) + 1;
    }
    return out;
}

std::vector<TableRow> PlaceIndex::best(long long since, int limit)
{
    // A negative limit would turn into a huge unsigned count.
    return rowsFrom(period(since), 0, limit > 0 ? static_cast<std::size_t>(limit) : 0);
}

long long PlaceIndex::total(long long since)
{
    return static_cast<long long>(period(since).tree.size());
}

TableAround PlaceIndex::around(long long since, const std::string& hash, int limit)
{
    Period& p = period(since);
    TableAround out;
    out.total = static_cast<long long>(p.tree.size());
    const TableRow* bestOfReplay = nullptr;
    // Testing against the tree's own start ensures the chosen row is in that tree.
    for (auto it = rows_.lower_bound({hash, INT_MIN}); it != rows_.end() && it->first.first == hash; ++it)
        if (it->second.received >= p.since && (!bestOfReplay || PlaceOrder{}(&it->second, bestOfReplay)))
            bestOfReplay = &it->second;
    if (!bestOfReplay || limit < 1)
        return out;
    out.found = true;
    // As many rows above it as below, one more below when they cannot be
    // even, and the rest on the other side where the table ends.
    const std::size_t size = p.tree.size();
    const std::size_t count = std::min(static_cast<std::size_t>(limit), size);
    const std::size_t place = p.tree.order_of_key(bestOfReplay);
    const std::size_t above = (count - 1) / 2;
    std::size_t first = place > above ? place - above : 0;
    // With 10 rows, limit 4 and rank 8 from zero, first is 7, then pulled back to 6, giving places
    // 7 to 10.
    first = std::min(first, size - count);
    out.rows = rowsFrom(p, first, count);
    return out;
}

} // namespace tallybot::server
