// The best entries of each period, kept in memory in front of the database,
// so that reading the table costs no query while nothing that places in it
// arrives.  A period's table is the best TableRows received at its start or
// later; one kept for an earlier start answers a later one by leaving out
// the rows received before it, as long as enough rows remain.  An entry
// entered here that would place in a kept table drops that table; a table
// is also dropped a second after it was read, so that the entries of other
// servers sharing the database show within that.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "server/Database.h"

namespace tallybot::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KeptRows = 100;        // the longest table asked for
constexpr long long MaxDrift = 60;   // seconds a kept start may lie before the one asked
constexpr auto MaxAge = std::chrono::seconds(1);
constexpr std::size_t MaxTables = 8;

class CachedDatabase : public Database {
public:
    explicit CachedDatabase(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}

    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override
    {
        const bool isNew = inner_->enter(hash, replay, games, received);
        if (isNew) {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto places = [&](const Table& t) {
                return received >= t.since &&
                       std::any_of(games.begin(), games.end(), [&](const GameEntry& g) {
                           return t.rows.size() < KeptRows || g.score >= t.rows.back().entry.score;
                       });
            };
            const std::size_t before = tables_.size();
            tables_.erase(std::remove_if(tables_.begin(), tables_.end(), places), tables_.end());
            if (tables_.size() != before)
                ++generation_;
        }
        return isNew;
    }

    std::vector<TableRow> entriesOf(const std::string& hash) override { return inner_->entriesOf(hash); }
    std::optional<GameOwner> ownerOf(const std::string& identity) override { return inner_->ownerOf(identity); }
    // A removal may take rows out of any kept table: they are all read again.
    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override
    {
        std::vector<TableRow> removed = inner_->removeReplay(hash, now);
        forgetTables();
        return removed;
    }
    std::vector<TableRow> removeName(const std::string& name, long long now) override
    {
        std::vector<TableRow> removed = inner_->removeName(name, now);
        forgetTables();
        return removed;
    }
    void backup(const std::string& file) override { inner_->backup(file); }
    void checkWritable() override { inner_->checkWritable(); }
    long long entryCount() override { return inner_->entryCount(); }
    std::optional<std::string> replay(const std::string& hash) override { return inner_->replay(hash); }

    std::vector<TableRow> best(long long since, int limit) override
    {
        if (limit > KeptRows)
            return inner_->best(since, limit);
        const Clock::time_point now = Clock::now();
        unsigned generation = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Table& t : tables_) {
                if (t.since > since || since - t.since > MaxDrift || now - t.built > MaxAge)
                    continue;
                std::vector<TableRow> out;
                for (const TableRow& row : t.rows)
                    if (row.received >= since && static_cast<int>(out.size()) < limit) {
                        out.push_back(row);
                        out.back().place = static_cast<int>(out.size());
                    }
                // Rows left out of the kept table rank below every row in it.
                if (static_cast<int>(out.size()) == limit || t.rows.size() < KeptRows)
                    return out;
            }
            generation = generation_;
        }
        std::vector<TableRow> rows = inner_->best(since, KeptRows);
        std::vector<TableRow> out(rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), limit));
        std::lock_guard<std::mutex> lock(mutex_);
        // A table read while an entry that places in it was entered may miss it.
        if (generation == generation_) {
            tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                                         [&](const Table& t) { return now - t.built > MaxAge || t.since == since; }),
                          tables_.end());
            if (tables_.size() >= MaxTables)
                tables_.erase(tables_.begin());
            tables_.push_back({since, std::move(rows), now});
        }
        return out;
    }

private:
    void forgetTables()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tables_.clear();
        ++generation_;
    }

    struct Table {
        long long since = 0;
        std::vector<TableRow> rows; // the best KeptRows, or all there are
        Clock::time_point built;
    };

    std::unique_ptr<Database> inner_;
    std::mutex mutex_;
    std::vector<Table> tables_;
    unsigned generation_ = 0;
};

} // namespace

std::unique_ptr<Database> withCachedTables(std::unique_ptr<Database> inner)
{
    return std::make_unique<CachedDatabase>(std::move(inner));
}

} // namespace tallybot::server
