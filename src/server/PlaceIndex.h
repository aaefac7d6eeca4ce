#pragma once
// The entries of the table in memory, in place order (score, the higher
// first; then received, hash and game), in order-statistic trees: an
// entry's place, the best rows and the rows around an entry cost O(log n)
// and O(log n + rows) however long the table grows.  One tree holds the
// whole table; the table of a period (the entries received at a start or
// later) has a tree of its own, made on first use and moved on with its
// start, its oldest rows leaving it as they fall out of the period.
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/Database.h"

namespace tallybot::server {

class PlaceIndex {
public:
    PlaceIndex();
    PlaceIndex(const PlaceIndex&) = delete;
    PlaceIndex& operator=(const PlaceIndex&) = delete;

    // Enters the row (hash, game), or puts it in place of the one there; its place is not read.
    void put(const TableRow& row);
    // Takes the entry (hash, game) out, when there is one.
    void drop(const std::string& hash, int game);
    std::size_t size() const { return rows_.size(); }

    // The entries of one replay in the order of its games, each with its
    // place in the whole table.
    std::vector<TableRow> entriesOf(const std::string& hash) const;
    // The best limit rows received at since or later (0: the whole table).
    std::vector<TableRow> best(long long since, int limit);
    // limit rows of that table around the best-placed entry of the replay.
    TableAround around(long long since, const std::string& hash, int limit);
    // How many rows that table has.
    long long total(long long since);

private:
    struct PlaceOrder {
        bool operator()(const TableRow* a, const TableRow* b) const;
    };
    using Tree = __gnu_pbds::tree<const TableRow*, __gnu_pbds::null_type, PlaceOrder, __gnu_pbds::rb_tree_tag,
                                  __gnu_pbds::tree_order_statistics_node_update>;
    struct Period {
        long long since = 0;
        long long length = 0; // hours before now that since lies
        Tree tree;
    };
    // The tree of the table of entries received at since or later.
    Period& period(long long since);
    std::vector<TableRow> rowsFrom(const Period& p, std::size_t first, std::size_t count) const;

    std::map<std::pair<std::string, int>, TableRow> rows_;
    std::set<std::pair<long long, const TableRow*>> byReceived_;
    // The whole table first, then the periods' trees, the most recently used first.
    std::list<Period> periods_;
};

} // namespace tallybot::server
